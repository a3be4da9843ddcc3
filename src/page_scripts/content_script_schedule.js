// Calls `run('end')` once the document has been parsed (at once when it already is) and
// `run('idle')` in a later task: the stages at which a content script's later files run.
(run) => {
  const later = () => {
    run('end');
    setTimeout(() => run('idle'), 0);
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', later, { once: true });
  else later();
}
