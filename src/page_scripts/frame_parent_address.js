// The address of the frame that made this one, for an about: frame (which shares its parent's
// origin); empty in a top frame or when the parent cannot be read.
(() => {
  try {
    return parent !== window ? String(parent.location.href) : '';
  } catch (e) {
    return '';
  }
})()
