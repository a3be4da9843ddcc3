// What keeps the style sheets tabs.insertCSS added to one frame's document for one extension, so
// that tabs.removeCSS can take the one of the same text away again; made in the extension's world
// when first needed, and kept by the web-process module until the frame shows another document.
(() => {
  const added = new Map();
  return {
    insert(text) {
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(text);
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      added.set(text, [...(added.get(text) || []), sheet]);
    },
    remove(text) {
      const sheets = added.get(text) || [];
      const sheet = sheets.pop();
      if (sheets.length === 0) added.delete(text);
      if (sheet) document.adoptedStyleSheets = document.adoptedStyleSheets.filter((s) => s !== sheet);
    },
  };
})()
