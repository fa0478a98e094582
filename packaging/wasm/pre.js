// Put in front of the Node programs' JavaScript (--pre-js): the launcher
// (packaging/wasm/launcher.js) hands its settings over on the global object, since the
// program's Module is a variable of its own CommonJS scope.
if (typeof globalThis.pixforgeModule === 'object') Object.assign(Module, globalThis.pixforgeModule);
