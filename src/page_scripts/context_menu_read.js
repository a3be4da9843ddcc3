// The selected text (at most `limit` UTF-16 code units) and the address of the document that
// holds `node`, the node under the pointer when a context menu opens.
(function (node, limit) {
  const doc = node.ownerDocument || node;
  const view = doc.defaultView;
  const text = view ? String(view.getSelection()) : '';
  return [text.slice(0, limit), String(doc.URL)];
})
