// The page: the picture, the boards, and one result per board, all through window.pixforge.
(function () {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const form = $('form');
  const picture = $('picture');
  const boardList = $('board-list');
  const customSize = $('custom-size');
  const zoomSelect = $('zoom');
  const status = $('status');
  const results = $('results');

  // The picture to convert: a File from the chooser or a drop.
  let chosen = null;
  // Blob URLs of the results shown, released when they are replaced.
  let urls = [];

  function element(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes || {})) {
      if (key === 'class') node.className = value;
      else if (key === 'text') node.textContent = value;
      else node.setAttribute(key, value);
    }
    for (const child of children) if (child) node.append(child);
    return node;
  }

  function addTarget(value, label, checked) {
    const id = 'target-' + boardList.querySelectorAll('input').length;
    const box = element('input', { type: 'checkbox', id, name: 'target', value });
    box.checked = checked;
    boardList.append(element('label', { for: id }, box, ' ' + label));
    return box;
  }

  window.pixforge.boards().then(
    (boards) => {
      boardList.textContent = '';
      boards.forEach((board, i) => addTarget(board.name, `${board.name} (${board.size})`, i < 2));
      boardList.removeAttribute('aria-busy');
      document.body.dataset.ready = 'true';
    },
    (e) => {
      boardList.textContent = 'The programs did not start: ' + e.message;
      boardList.removeAttribute('aria-busy');
    },
  );

  $('add-size').addEventListener('click', () => {
    // Taken as typed, as -size takes it: the program says what is wrong with it.
    const value = customSize.value;
    addTarget(value, value === '' ? '(empty)' : value, true);
    customSize.value = '';
    customSize.focus();
  });
  customSize.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      $('add-size').click();
    }
  });

  function choose(file) {
    chosen = file;
    if (file) form.requestSubmit();
  }
  picture.addEventListener('change', () => choose(picture.files[0] || null));

  // A file dropped anywhere on the page.
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('over');
  });
  document.addEventListener('dragleave', (event) => {
    if (!event.relatedTarget) document.body.classList.remove('over');
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('over');
    const file = event.dataTransfer && event.dataTransfer.files[0];
    if (file) choose(file);
  });

  function shellWord(word) {
    return /^[A-Za-z0-9_./=+-]+$/.test(word) ? word : "'" + word.replace(/'/g, "'\\''") + "'";
  }

  // The program's lines as a terminal shows them: the command, then standard output and
  // standard error in the order written, standard error marked.
  function transcript(result) {
    const pre = element('pre', { class: 'log', 'aria-label': 'pixforge output' });
    pre.append(element('span', { class: 'cmd', text: '$ ' + result.args.map(shellWord).join(' ') + '\n' }));
    for (const chunk of result.transcript) {
      pre.append(chunk.stream === 'err' ? element('span', { class: 'err', text: chunk.text }) : chunk.text);
    }
    if (result.status === null) {
      pre.append(element('span', { class: 'err', text: '(the program stopped: ' + result.error + ')\n' }));
    } else if (result.status !== 0) {
      pre.append(element('span', { class: 'err', text: '(exit status ' + result.status + ')\n' }));
    }
    return pre;
  }

  function download(bytes, name, type, label) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    urls.push(url);
    return element('a', { href: url, download: name, class: 'download', text: label });
  }

  function image(url, width, height, alt) {
    return element('img', { src: url, width: String(width), height: String(height), alt });
  }

  function enlargedCaption(zoom) {
    return `${zoom}×, each panel pixel a ${zoom}x${zoom} block`;
  }

  function enlargedView(url, width, height, what, zoom) {
    const img = image(url, width * zoom, height * zoom, what + `, enlarged ${zoom} times`);
    Object.assign(img.dataset, { width, height, what });
    img.className = 'enlarged';
    return element('figure', { class: 'view' }, img, element('figcaption', { text: enlargedCaption(zoom) }));
  }

  // Another enlargement applies to the results shown at once: only their drawn size changes.
  zoomSelect.addEventListener('change', () => {
    const zoom = Number(zoomSelect.value);
    for (const img of results.querySelectorAll('img.enlarged')) {
      img.width = Number(img.dataset.width) * zoom;
      img.height = Number(img.dataset.height) * zoom;
      img.alt = img.dataset.what + `, enlarged ${zoom} times`;
      img.nextElementSibling.textContent = enlargedCaption(zoom);
    }
  });

  async function showTarget(file, bytes, target, zoom) {
    const box = element('article', { class: 'result', 'aria-busy': 'true' });
    const heading = element('h2', { text: target.label });
    box.append(heading);
    results.append(box);
    const converted = await window.pixforge.convert({ bytes, name: file.name, size: target.value });
    box.append(transcript(converted));
    if (converted.status !== 0) {
      box.classList.add('failed');
      box.dataset.status = String(converted.status);
      box.removeAttribute('aria-busy');
      return false;
    }
    const size = /_(\d+)x(\d+)\.bin$/.exec(converted.outputName);
    const width = size ? Number(size[1]) : 0, height = size ? Number(size[2]) : 0;
    const base = converted.outputName.replace(/\.bin$/, '');
    const drawn = await window.pixforge.preview({ text: converted.output, size: target.value, zoom: 1 });
    const downloads = element('p', { class: 'downloads' },
      download(converted.output, converted.outputName, 'application/octet-stream', 'Panel text ' + converted.outputName));
    if (drawn.status === 0) {
      const url = URL.createObjectURL(new Blob([drawn.output], { type: 'image/png' }));
      urls.push(url);
      const what = `What ${target.label} shows for ${file.name}`;
      box.append(element('div', { class: 'views' },
        element('figure', { class: 'view' }, image(url, width, height, what + ', at 1:1'),
          element('figcaption', { text: `1:1, ${width}x${height}` })),
        enlargedView(url, width, height, what, zoom)));
      downloads.append(download(drawn.output, base + '.png', 'image/png', 'Preview ' + base + '.png'));
    } else {
      box.append(transcript(drawn));
    }
    box.append(downloads);
    box.dataset.status = '0';
    box.removeAttribute('aria-busy');
    return true;
  }

  let running = Promise.resolve();
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const file = chosen;
    const targets = [...boardList.querySelectorAll('input:checked')].map((box) => ({
      value: box.value,
      label: box.parentElement.textContent.trim(),
    }));
    if (!file) {
      status.textContent = 'Pick a picture first.';
      picture.focus();
      return;
    }
    if (targets.length === 0) {
      status.textContent = 'Pick at least one board or add a size.';
      return;
    }
    const zoom = Number(zoomSelect.value);
    running = running.then(async () => {
      for (const url of urls) URL.revokeObjectURL(url);
      urls = [];
      results.textContent = '';
      results.setAttribute('aria-busy', 'true');
      document.body.dataset.done = 'false';
      status.textContent = `Converting ${file.name}…`;
      const bytes = new Uint8Array(await file.arrayBuffer());
      let failed = 0;
      for (const target of targets) {
        status.textContent = `Converting ${file.name} for ${target.label}…`;
        try {
          if (!(await showTarget(file, bytes, target, zoom))) failed++;
        } catch (e) {
          failed++;
          results.append(element('article', { class: 'result failed' },
            element('h2', { text: target.label }), element('p', { text: 'The conversion stopped: ' + e.message })));
        }
      }
      results.removeAttribute('aria-busy');
      status.textContent = `${file.name}: ${targets.length - failed} of ${targets.length} converted` +
        (failed ? `, ${failed} refused (the program's messages are shown)` : '') + '.';
      document.body.dataset.done = 'true';
    });
  });
})();
