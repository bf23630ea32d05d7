-- How each connected source's syncs are going: the last one that worked and the last one that
-- failed, with the failure's kind (what the window says), its code, the words shown for it and the
-- original text, so the window can tell after a restart too. A failure is current while it is
-- newer than the last success.
create table if not exists sync_health (
  connector_id text primary key,
  last_success_at text,
  last_failure_at text,
  failure_kind text,
  failure_code text,
  failure_text text,
  failure_raw text,
  retry_at text
);
