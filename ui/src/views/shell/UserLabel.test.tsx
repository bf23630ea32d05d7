// The sidebar's user label: letters and name, a blank or missing name reading "You" beside "?".
import { cleanup, render } from '@testing-library/preact';
import { afterEach, expect, it } from 'vitest';
import { UserLabel } from './UserLabel';

afterEach(cleanup);

it.each([
  ['Ada King', 'AK', 'Ada King'],
  ['  Ada  ', 'AD', 'Ada'],
  ['   ', '?', 'You'],
  ['', '?', 'You'],
  [null, '?', 'You'],
])('%j shows %j and %j', (userName, initials, name) => {
  render(<UserLabel userName={userName} />);
  expect(document.querySelector('.sidebar-avatar')?.textContent).toBe(initials);
  expect(document.querySelector('.sidebar-user-name')?.textContent).toBe(name);
});
