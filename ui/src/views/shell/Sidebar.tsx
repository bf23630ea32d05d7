// The dark left column: brand, navigation, connected sources and the user.
import type { ComponentChildren } from 'preact';
import { LogoMark } from '../shared';
import { SourceRow } from './SourceRow';
import { UserLabel } from './UserLabel';

export type ShellView = 'triage' | 'map' | 'settings';

export interface ConnectedSource {
  id: string;
  name: string;
}

interface SidebarProps {
  view: ShellView;
  sources: ConnectedSource[];
  userName: string | null;
  syncing: boolean;
  onSelectView(view: ShellView): void;
}

function LineIcon({ children }: { children: ComponentChildren }) {
  return (
    <svg
      class="nav-icon"
      width={16}
      height={16}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width={1.8}
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}

const icons: Record<ShellView, ComponentChildren> = {
  triage: (
    <LineIcon>
      <path d="M3 13h5l1.5 3h5L16 13h5" />
      <path d="M5.5 5h13L21 13v6H3v-6z" />
    </LineIcon>
  ),
  map: (
    <LineIcon>
      <circle cx={6} cy={6} r={2.5} />
      <circle cx={18} cy={9} r={2.5} />
      <circle cx={9} cy={18} r={2.5} />
      <path d="M8.4 6.8l7.2 1.6M16.4 11l-5.8 5.2M6.7 8.4l1.6 7.2" />
    </LineIcon>
  ),
  settings: (
    <LineIcon>
      <circle cx={12} cy={12} r={3} />
      <path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1" />
    </LineIcon>
  ),
};

const labels: Record<ShellView, string> = { triage: 'Triage', map: 'Map', settings: 'Settings' };

function NavItem({
  item,
  active,
  onSelect,
}: {
  item: ShellView;
  active: boolean;
  onSelect(): void;
}) {
  return (
    <button
      type="button"
      class={active ? 'nav-item nav-item-active' : 'nav-item'}
      aria-current={active ? 'page' : undefined}
      onClick={onSelect}
    >
      {icons[item]}
      {labels[item]}
    </button>
  );
}

export function Sidebar({ view, sources, userName, syncing, onSelectView }: SidebarProps) {
  const item = (which: ShellView) => (
    <NavItem item={which} active={view === which} onSelect={() => onSelectView(which)} />
  );
  return (
    <nav class="sidebar" aria-label="Pellora">
      <div class="sidebar-brand">
        <LogoMark size={26} radius={8} glyphSize={14} />
        <span class="sidebar-brand-name">Pellora</span>
      </div>
      <div class="sidebar-nav">
        {item('triage')}
        {item('map')}
      </div>
      {sources.length > 0 && (
        <>
          <div class="sidebar-divider" />
          <div class="sidebar-heading">Sources</div>
          {sources.map((source) => (
            <SourceRow key={source.id} source={source} />
          ))}
        </>
      )}
      <div class="sidebar-spacer" />
      {/* Long work never leaves the user guessing, but it must not pull the eye away from the list. */}
      {syncing && (
        <div class="sidebar-sync" role="status">
          <span class="sidebar-sync-dot" />
          Syncing…
        </div>
      )}
      {item('settings')}
      <UserLabel userName={userName} />
    </nav>
  );
}
