export function answer(kind) {
  return kind === 'who' ? 'worker' : null;
}
