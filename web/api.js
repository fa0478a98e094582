// window.pixforge: the page's way to the programs, and anyone else's (tests, other pages).
// Every call goes to one Web Worker (web/worker.js), made from the text that
// pixforge-worker.js holds: a page opened from file:// may start no worker from a file,
// but it may from a Blob of its own. docs/web-page.md describes the calls.
(function () {
  'use strict';

  let worker = null;
  let nextId = 1;
  const pending = new Map();
  let boardsResolve, boardsReject;
  let boardsPromise = null;

  function failAll(message) {
    for (const { reject } of pending.values()) reject(new Error(message));
    pending.clear();
  }

  function start() {
    boardsPromise = new Promise((resolve, reject) => { boardsResolve = resolve; boardsReject = reject; });
    const url = URL.createObjectURL(new Blob([window.pixforgeWorkerSource], { type: 'text/javascript' }));
    worker = new Worker(url, { name: 'pixforge' });
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.type === 'ready') {
        URL.revokeObjectURL(url);
        boardsResolve(message.boards);
        return;
      }
      if (message.type === 'failed') {
        boardsReject(new Error(message.message));
        return;
      }
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.error) {
        const error = message.error.name === 'TypeError' ? new TypeError(message.error.message) : new Error(message.error.message);
        call.reject(error);
      } else {
        call.resolve(message.result);
      }
    };
    // A worker that dies (the browser took its memory back) fails the calls it had; the next
    // call starts a new one.
    worker.onerror = (event) => {
      event.preventDefault();
      worker.terminate();
      worker = null;
      boardsReject(new Error('the worker stopped: ' + (event.message || 'unknown error')));
      failAll('the worker stopped: ' + (event.message || 'unknown error'));
    };
  }

  function call(type, request, transfer) {
    if (!worker) start();
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      worker.postMessage({ id, type, request }, transfer || []);
    });
  }

  function bytesOf(value, what) {
    if (value instanceof Uint8Array) return value.slice();
    if (value instanceof ArrayBuffer) return new Uint8Array(value.slice(0));
    throw new TypeError(what + ' must be a Uint8Array');
  }

  window.pixforge = Object.freeze({
    // The program's version (the page's release).
    version: window.pixforgeVersion,

    // Converts a picture as `pixforge -size SIZE -image NAME` does in an empty directory.
    // Resolves to {status, stdout, stderr, output, outputName, args, transcript, error,
    // memoryBytes, milliseconds}.
    async convert({ bytes, name, size } = {}) {
      const copy = bytesOf(bytes, 'bytes');
      return call('convert', { bytes: copy, name, size }, [copy.buffer]);
    },

    // Draws panel text as `pixforge-preview -size SIZE -input logo.bin -output preview.png
    // -zoom ZOOM` does. Resolves to {status, stdout, stderr, output (the PNG), args, error,
    // memoryBytes, milliseconds}.
    async preview({ text, size, zoom = 1 } = {}) {
      const copy = bytesOf(text, 'text');
      return call('preview', { text: copy, size, zoom }, [copy.buffer]);
    },

    // The boards -size knows, as [{name, size: "WxH"}], from the program's own table.
    boards() {
      if (!worker) start();
      return boardsPromise;
    },
  });
})();
