// Hands `value` to `settle` when it is a promise, and says whether it was, so that the app's
// script is answered with what its promise settles to: settle(true, result) when fulfilled,
// settle(false, {message}) when rejected with an Error, settle(false, {value}) otherwise.
(value, settle) => {
  if (!(value instanceof Promise)) return false;
  value.then(
    (result) => settle(true, result),
    (error) => settle(false, error instanceof Error ? { message: String(error.message) } : { value: error }),
  );
  return true;
}
