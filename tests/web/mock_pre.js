// Node has no document: the backend's key listener is registered on this stand-in.
if (typeof document === 'undefined') {
  globalThis.document = {
    addEventListener: function() {},
    removeEventListener: function() {},
    querySelector: function() { return null; },
  };
}
