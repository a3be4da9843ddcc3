// A content script's style sheets, given as a list of texts, as sheets adopted by the document:
// they apply like the page's own, before it is parsed, and are never part of its markup.
(sheets) => {
  for (const text of sheets) {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(text);
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  }
}
