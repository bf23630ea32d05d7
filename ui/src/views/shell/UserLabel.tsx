// The user's avatar letters and name at the foot of the sidebar; a name of spaces reads as none.
import { initialsOf } from './initialsOf';

// The name as the views show it: trimmed, and null when nothing is left, so a stored name of
// spaces never draws a blank label or a greeting ending in a comma.
export function shownName(userName: string | null | undefined): string | null {
  const name = userName?.trim() ?? '';
  return name === '' ? null : name;
}

export function UserLabel({ userName }: { userName: string | null }) {
  const name = shownName(userName);
  return (
    <div class="sidebar-user">
      <span class="sidebar-avatar" aria-hidden="true">
        {initialsOf(name ?? '')}
      </span>
      <span class="sidebar-user-name" title={name ?? undefined}>
        {name ?? 'You'}
      </span>
    </div>
  );
}
