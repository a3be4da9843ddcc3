// Run by scripting.executeScript: its value is the stack of where it is, which names this file.
new Error('where').stack;
