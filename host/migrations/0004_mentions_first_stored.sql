-- When Pellora first stored each mention, so that notifications count what is new to Pellora
-- rather than what is new at its source: a new source's backlog and what came in during quiet
-- hours are announced once. The sync sets it on a row's first write and never changes it.
alter table mentions add column first_stored_at text;

-- Rows stored before now: when they were first stored is not known, only that it lies between
-- their source's own time and now. The source's time keeps for each row the verdict the earlier
-- rule gave it, as that rule judged the source's time; a source time ahead of this clock is now.
update mentions set first_stored_at = min(created_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));

-- How far announcements have come, in first-stored times. In real-time mode everything stored so
-- far has had its turn, so the mark starts now. In digest mode the next digest holds what the
-- earlier rule would have put in it: the new mentions after the last digest slot, or every new
-- one before the first digest (no mark at all).
insert or ignore into preferences (key, value)
select 'notifiedThrough', strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
from preferences where key = 'digestCadence' and value = 'realtime';

insert or ignore into preferences (key, value)
select 'notifiedThrough', value from preferences where key = 'lastDigestSentAt' and value <> '';
