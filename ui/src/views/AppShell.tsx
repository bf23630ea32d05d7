// Placeholder application shell; the sidebar, views and start-up work replace it.
export function AppShell() {
  return (
    <main class="app-shell" data-testid="app-shell">
      <h1>Pellora</h1>
      <p>Everything that needs you, in one place.</p>
    </main>
  );
}
