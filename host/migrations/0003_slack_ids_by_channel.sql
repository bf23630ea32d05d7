-- Slack message timestamps are unique only within a channel, so a Slack mention's id names its
-- channel too: "slack-<channel>-<ts>". Rows stored as "slack-<ts>" take the channel from their
-- permalink (".../archives/<channel>/p<digits>") and keep everything else; a row whose link names
-- no channel, or whose new id is already taken, stays as it is.
update or ignore mentions
set id = 'slack-' ||
  substr(url, instr(url, '/archives/') + 10,
         instr(substr(url, instr(url, '/archives/') + 10), '/') - 1) ||
  '-' || substr(id, 7)
where connector_id = 'slack'
  and id glob 'slack-[0-9]*.[0-9]*'
  and substr(id, 7) not glob '*[^0-9.]*'
  and instr(url, '/archives/') > 0
  and instr(substr(url, instr(url, '/archives/') + 10), '/') > 1
  and substr(url, instr(url, '/archives/') + 10,
             instr(substr(url, instr(url, '/archives/') + 10), '/') - 1) not glob '*[^A-Z0-9]*';

-- A parent that was renamed above is followed to its new id.
update mentions
set parent_id = coalesce(
  (select p.id from mentions as p
   where p.connector_id = 'slack'
     and p.id glob 'slack-[A-Z0-9]*-[0-9]*.[0-9]*'
     and substr(p.id, length(p.id) - length(mentions.parent_id) + 6) = substr(mentions.parent_id, 6)
   limit 1),
  parent_id)
where parent_id glob 'slack-[0-9]*.[0-9]*'
  and not exists (select 1 from mentions as m where m.id = mentions.parent_id);

-- Every stored time in one form, "YYYY-MM-DDTHH:MM:SS.sssZ", so that times order as text (mail
-- times were stored without milliseconds). Only texts that read as an ISO date and time are
-- rewritten; anything else stays as it was.
update mentions set created_at = strftime('%Y-%m-%dT%H:%M:%fZ', created_at)
where created_at glob '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T*'
  and strftime('%Y-%m-%dT%H:%M:%fZ', created_at) is not null;

update mentions set updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', updated_at)
where updated_at glob '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T*'
  and strftime('%Y-%m-%dT%H:%M:%fZ', updated_at) is not null;

update mentions set due_date = strftime('%Y-%m-%dT%H:%M:%fZ', due_date)
where due_date glob '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T*'
  and strftime('%Y-%m-%dT%H:%M:%fZ', due_date) is not null;

update connections set connected_at = strftime('%Y-%m-%dT%H:%M:%fZ', connected_at)
where connected_at glob '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T*'
  and strftime('%Y-%m-%dT%H:%M:%fZ', connected_at) is not null;

update preferences set value = strftime('%Y-%m-%dT%H:%M:%fZ', value)
where key = 'lastDigestSentAt'
  and value glob '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T*'
  and strftime('%Y-%m-%dT%H:%M:%fZ', value) is not null;
