-- Core schema of the local store. No OAuth tokens or other credentials are ever stored in this database:
-- they live in the operating system's keychain and are kept there by the host's credential commands.

create table if not exists mentions (
  id text primary key,
  connector_id text not null,
  source text not null,
  author text not null,
  context_title text not null,
  snippet text not null,
  full_context text not null,
  url text not null,
  due_date text,
  urgency_bucket text not null check (urgency_bucket in ('overdue', 'today', 'week', 'someday')),
  draft_reply text,
  thread_id text,
  parent_id text,
  status text not null check (status in ('new', 'draft_ready', 'snoozed', 'done')),
  created_at text not null,
  updated_at text not null
);

create index if not exists idx_mentions_status on mentions(status);
create index if not exists idx_mentions_urgency on mentions(urgency_bucket);
create index if not exists idx_mentions_thread on mentions(thread_id);

create table if not exists connections (
  connector_id text primary key,
  provider text not null,
  connected_as text not null,
  status text not null check (status in ('connected', 'disconnected', 'error')),
  connected_at text not null
);

create table if not exists sync_cursors (
  connector_id text primary key references connections(connector_id),
  cursor_value text,
  updated_at text not null
);

create table if not exists preferences (
  key text primary key,
  value text not null
);