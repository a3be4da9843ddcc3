document.documentElement.dataset.oneLine = "ran";
