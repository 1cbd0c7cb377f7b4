// The error a statement (or any promise) fails with; the test fails when it succeeds instead.
import assert from 'node:assert/strict';

export async function failure(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail('the statement did not fail');
}
