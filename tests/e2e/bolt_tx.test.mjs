// Explicit transactions through the driver.
import test from 'node:test';

test('explicit transactions', { todo: 'B3' }, () => {});
