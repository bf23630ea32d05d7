// Stand-in for the settings view until it is built; it will load and save its own data.
export function SettingsView() {
  return <section class="view-placeholder">Settings</section>;
}
