document.documentElement.dataset.top = 'yes';
