// The console's page: the backups table, one backup, the actions, the
// figures and the fleet, all through the console's JSON interface.
'use strict';

const PAGE_SIZE = 100;
const state = { requestToken: '', sort: 'id', descending: false, offset: 0, total: 0, filter: '', current: null };

const $ = (id) => document.getElementById(id);

function element(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = String(text);
  if (className) node.className = className;
  return node;
}

// "2026-12-18 21:44:11 +01:00": the browser's local time with its offset.
function localTime(iso) {
  if (!iso) return '-';
  const date = new Date(iso);
  if (isNaN(date.getTime())) return iso;
  const two = (n) => String(n).padStart(2, '0');
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  const zone = sign + two(Math.floor(Math.abs(offset) / 60)) + ':' + two(Math.abs(offset) % 60);
  return date.getFullYear() + '-' + two(date.getMonth() + 1) + '-' + two(date.getDate()) + ' ' +
    two(date.getHours()) + ':' + two(date.getMinutes()) + ':' + two(date.getSeconds()) + ' ' + zone;
}

function bytes(count) {
  if (count === null || count === undefined) return '?';
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let value = count;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit++; }
  return (unit === 0 ? String(value) : value.toFixed(1)) + ' ' + units[unit];
}

function say(text, isError) {
  const box = $('message');
  box.textContent = text;
  box.hidden = false;
  box.classList.toggle('error', !!isError);
}

// The error document's sentence, with its code as the program prints it.
function errorText(document, status) {
  if (document && document.error) {
    return document.error.message + (document.error.code ? ' (' + document.error.code + ')' : '');
  }
  return 'the console answered ' + status;
}

class ApiError extends Error {
  constructor(status, document) {
    super(errorText(document, status));
    this.status = status;
    this.document = document;
  }
}

async function call(method, path, body) {
  const options = { method, headers: {}, credentials: 'same-origin' };
  if (method === 'POST') {
    options.headers['Content-Type'] = 'application/json';
    options.headers['X-Vxbak-Request'] = state.requestToken;
    options.body = JSON.stringify(body || {});
  }
  const response = await fetch(path, options);
  let document = null;
  try { document = await response.json(); } catch (e) { document = null; }
  if (!response.ok) throw new ApiError(response.status, document);
  return document;
}

function showView(name) {
  for (const view of ['backups', 'detail', 'stats', 'fleet']) $('view-' + view).hidden = view !== name;
  for (const tab of ['backups', 'stats', 'fleet']) {
    $('tab-' + tab).setAttribute('aria-pressed', String(tab === name || (tab === 'backups' && name === 'detail')));
  }
}

function showResult(title, lines) {
  $('result-heading').textContent = title;
  $('result-text').textContent = lines.join('\n');
  $('result').hidden = false;
}

// The table.

async function loadBackups() {
  const query = new URLSearchParams({
    filter: state.filter, sort: (state.descending ? '-' : '') + state.sort,
    offset: String(state.offset), limit: String(PAGE_SIZE),
  });
  let page;
  try {
    page = await call('GET', '/api/backups?' + query.toString());
  } catch (error) {
    say(error.message, true);
    return;
  }
  state.total = page.total;
  const body = $('backups').tBodies[0];
  body.replaceChildren();
  for (const backup of page.backups) {
    const row = element('tr');
    const idCell = element('td', null, 'number');
    const open = element('button', backup.id, 'open');
    open.type = 'button';
    open.setAttribute('aria-label', 'Open backup ' + backup.id);
    open.addEventListener('click', () => openBackup(backup.id));
    idCell.append(open);
    row.append(idCell, element('td', localTime(backup.backup_time)), element('td', backup.threat),
      element('td', backup.level, 'number'), element('td', bytes(backup.size), 'number'),
      element('td', backup.path, 'path'));
    body.append(row);
  }
  const last = Math.min(state.offset + PAGE_SIZE, state.total);
  $('count').textContent = state.total === 1 ? '1 backup' : state.total + ' backups';
  $('page').textContent = state.total === 0 ? 'No backups' : (state.offset + 1) + '–' + last + ' of ' + state.total;
  $('previous').disabled = state.offset === 0;
  $('next').disabled = last >= state.total;
}

function sortBy(column) {
  if (state.sort === column) {
    state.descending = !state.descending;
  } else {
    state.sort = column;
    state.descending = false;
  }
  for (const header of $('backups').tHead.rows[0].cells) {
    if (header.dataset.sort === state.sort) {
      header.setAttribute('aria-sort', state.descending ? 'descending' : 'ascending');
    } else {
      header.removeAttribute('aria-sort');
    }
  }
  state.offset = 0;
  loadBackups();
}

// One backup.

const FIELDS = [
  ['id', 'ID'], ['path', 'Path'], ['backup_time', 'Backed up'], ['threat', 'Threat'], ['level', 'Level'],
  ['size', 'Size'], ['md5', 'MD5'], ['crc32', 'CRC-32'], ['sha256', 'SHA-256'], ['sha1', 'SHA-1'],
  ['archive', 'Archive'], ['archive_size', 'Archive size'], ['original_path', 'First backed up from'],
  ['file', 'File'], ['created', 'Created'], ['modified', 'Modified'], ['accessed', 'Accessed'],
];

function fieldText(key, value) {
  if (['backup_time', 'created', 'modified', 'accessed'].includes(key)) return localTime(value);
  if (key === 'size' || key === 'archive_size') return bytes(value) + ' (' + value + ' bytes)';
  return value;
}

async function openBackup(id, withHashes) {
  let backup;
  try {
    backup = await call('GET', '/api/backups/' + id + (withHashes ? '?hashes=1' : ''));
  } catch (error) {
    say(error.message, true);
    return;
  }
  state.current = backup;
  $('detail-heading').textContent = 'Backup ' + backup.id;
  const list = $('detail-fields');
  list.replaceChildren();
  for (const [key, label] of FIELDS) {
    if (backup[key] === undefined) continue;
    list.append(element('dt', label), element('dd', fieldText(key, backup[key])));
  }
  const shared = $('shared');
  shared.replaceChildren();
  if (backup.shared_with.length === 0) {
    shared.textContent = 'No other backup shares its archive.';
  } else {
    shared.append('Backups sharing its archive: ');
    backup.shared_with.forEach((other, index) => {
      if (index > 0) shared.append(', ');
      const open = element('button', other, 'open');
      open.type = 'button';
      open.setAttribute('aria-label', 'Open backup ' + other);
      open.addEventListener('click', () => openBackup(other));
      shared.append(open);
    });
  }
  $('hashes').hidden = !!withHashes;
  showView('detail');
  $('detail-heading').focus();
}

async function restoreCurrent(event) {
  event.preventDefault();
  const backup = state.current;
  const to = $('restore-to').value.trim();
  const as = $('restore-as').value.trim();
  const request = { to: to || null, as: as || null, overwrite: false };
  try {
    let results;
    try {
      results = await call('POST', '/api/backups/' + backup.id + '/restore', request);
    } catch (error) {
      if (error.status !== 409) throw error;
      if (!window.confirm(error.message + '\n\nReplace the file that is there?')) {
        say('Nothing was restored.');
        return;
      }
      request.overwrite = true;
      results = await call('POST', '/api/backups/' + backup.id + '/restore', request);
    }
    say('Restored backup ' + backup.id + ' to ' + results[0].target + '.');
  } catch (error) {
    say(error.message, true);
  }
}

async function removeCurrent() {
  const backup = state.current;
  if (!window.confirm('Remove backup ' + backup.id + ' (' + backup.path + ') from the quarantine?')) return;
  try {
    await call('POST', '/api/backups/' + backup.id + '/remove');
    say('Removed backup ' + backup.id + '.');
    showView('backups');
    loadBackups();
  } catch (error) {
    say(error.message, true);
  }
}

function exportCurrent() {
  // The answer is an attachment: the browser saves it under the archive's name.
  const link = element('a');
  link.href = '/api/backups/' + state.current.id + '/archive';
  link.download = state.current.archive;
  document.body.append(link);
  link.click();
  link.remove();
  say('Exporting the archive ' + state.current.archive + '.');
}

// The whole quarantine.

function findingsLines(found) {
  const lines = ['Quarantine: ' + found.quarantine,
    'Checked ' + found.backups + ' backups in ' + found.archives + ' archives.'];
  for (const d of found.damaged_archives) lines.push('damaged archive: ' + d.archive + ' (backups ' + d.ids.join(', ') + '): ' + d.reason);
  for (const o of found.orphan_archives) lines.push('orphan archive: ' + o + ': no backup names it (kept)');
  for (const m of found.missing_archives) lines.push('missing archive: backup ' + m.id + ' (' + m.path + '): its archive ' + m.archive + ' is gone' + (m.removed ? '; the backup was removed' : ''));
  for (const l of found.leftover_files) lines.push('leftover file: ' + l);
  for (const l of found.removed_leftover_files) lines.push('removed leftover: ' + l);
  for (const a of found.adopted_archives) lines.push('adopted archive: ' + a);
  for (const f of found.future_backups) lines.push('future backup: backup ' + f.id + ' (' + f.path + ') is dated ' + f.backup_time);
  lines.push(found.problems === 0 ? 'No problems found.' : found.problems + (found.problems === 1 ? ' problem' : ' problems') + ' found.');
  return lines;
}

async function check(repair) {
  const question = repair
    ? 'Repair the quarantine? Backups whose archive is gone are removed, archives no backup names are adopted, leftover temporary files are deleted.'
    : 'Check every archive of the quarantine? This reads them all.';
  if (!window.confirm(question)) return;
  say(repair ? 'Repairing…' : 'Checking…');
  try {
    const found = await call('POST', '/api/check', { repair });
    const lines = findingsLines(found);
    showResult(repair ? 'Repair' : 'Check', lines);
    say(lines[lines.length - 1], found.problems > 0);
    loadBackups();
  } catch (error) {
    say(error.message, true);
  }
}

async function purge() {
  if (!window.confirm('Purge the quarantine? Backups older than 30 days, and the oldest beyond 10,000, are removed.')) return;
  try {
    const removed = await call('POST', '/api/purge');
    const lines = removed.map((item) => 'removed backup ' + item.id + ' (' + item.path + ')');
    lines.push('removed ' + removed.length + (removed.length === 1 ? ' backup' : ' backups'));
    showResult('Purge', lines);
    say(lines[lines.length - 1]);
    loadBackups();
  } catch (error) {
    say(error.message, true);
  }
}

// The figures.

const SVG = 'http://www.w3.org/2000/svg';

function svgElement(tag, attributes, text) {
  const node = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, String(value));
  if (text !== undefined) node.textContent = text;
  return node;
}

function drawChart(days) {
  const width = 600, height = 160, left = 30, bottom = 20, top = 10;
  const most = Math.max(1, ...days.map((d) => d.backups));
  const step = (width - left) / days.length;
  const total = days.reduce((sum, d) => sum + d.backups, 0);
  const svg = svgElement('svg', { viewBox: '0 0 ' + width + ' ' + height, role: 'img',
    'aria-label': total + ' backups in the last 30 days; at most ' + most + ' on one day' });
  svg.append(svgElement('text', { x: 0, y: top + 8 }, String(most)), svgElement('text', { x: 0, y: height - bottom }, '0'));
  days.forEach((day, index) => {
    const barHeight = (height - bottom - top) * day.backups / most;
    const bar = svgElement('rect', { class: 'bar', x: left + index * step + 1, y: height - bottom - barHeight,
      width: Math.max(1, step - 2), height: barHeight });
    bar.append(svgElement('title', {}, day.day + ': ' + day.backups));
    svg.append(bar);
    if (index % 5 === 0 && index < days.length - 3) {
      svg.append(svgElement('text', { x: left + index * step, y: height - 5 }, day.day.slice(5)));
    } else if (index === days.length - 1) {
      svg.append(svgElement('text', { x: width, y: height - 5, 'text-anchor': 'end' }, day.day.slice(5)));
    }
  });
  $('chart').replaceChildren(svg);
}

async function loadStats() {
  let figures;
  try {
    figures = await call('GET', '/api/stats');
  } catch (error) {
    say(error.message, true);
    return;
  }
  const list = $('stats-fields');
  list.replaceChildren();
  const rows = [
    ['Quarantine', figures.quarantine], ['Backups', figures.backups], ['Archives', figures.archives],
    ['Held in archives', bytes(figures.archive_bytes)], ['Content', bytes(figures.content_bytes)],
    ['Unreadable archives', figures.unreadable_archives],
    ['Oldest', figures.oldest ? localTime(figures.oldest.backup_time) + ' (backup ' + figures.oldest.id + ')' : '-'],
    ['Newest', figures.newest ? localTime(figures.newest.backup_time) + ' (backup ' + figures.newest.id + ')' : '-'],
  ];
  for (const [label, value] of rows) list.append(element('dt', label), element('dd', value));
  const body = $('threats').tBodies[0];
  body.replaceChildren();
  for (const threat of figures.threats) {
    const row = element('tr');
    row.append(element('td', threat.threat), element('td', threat.backups, 'number'), element('td', bytes(threat.bytes), 'number'));
    body.append(row);
  }
  drawChart(figures.per_day);
}

// The fleet.

// What the bucket holds is anyone's text: control characters and the marks
// that turn text around are shown as '?', as the command line shows them.
function printable(text) {
  return String(text).replace(/[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/g, '?');
}

async function loadFleet() {
  const query = new URLSearchParams();
  const host = $('fleet-host').value.trim();
  const threat = $('fleet-threat').value.trim();
  if (host) query.set('host', host);
  if (threat) query.set('threat', threat);
  let fleet;
  try {
    fleet = await call('GET', '/api/fleet' + (query.toString() ? '?' + query.toString() : ''));
  } catch (error) {
    say(error.message, true);
    return;
  }
  if (fleet.error) say(errorText(fleet), true);
  const body = $('fleet').tBodies[0];
  body.replaceChildren();
  for (const item of fleet.archives) {
    const row = element('tr');
    const action = element('td');
    const fetchButton = element('button', 'Fetch');
    fetchButton.type = 'button';
    fetchButton.setAttribute('aria-label', 'Fetch ' + item.archive);
    fetchButton.addEventListener('click', () => fetchArchive(item.archive));
    action.append(fetchButton);
    row.append(element('td', printable(item.archive), 'path'), element('td', printable(item.hosts.join(', '))),
      element('td', item.backups, 'number'), element('td', localTime(item.first_backup_time)),
      element('td', localTime(item.last_backup_time)), element('td', printable(item.threats.join(', '))), action);
    body.append(row);
  }
  const count = fleet.archives.length;
  $('fleet-count').textContent = count === 1 ? '1 archive' : count + ' archives';
}

async function push() {
  if (!window.confirm('Push this machine\'s backups to the fleet\'s bucket?')) return;
  say('Pushing…');
  try {
    const totals = await call('POST', '/api/fleet/push');
    showResult('Push', [totals.summary]);
    say(totals.summary);
  } catch (error) {
    if (error.document && error.document.totals) showResult('Push', [error.document.totals.summary]);
    say(error.message, true);
  }
  loadFleet();
}

async function fetchArchive(archive) {
  const to = window.prompt('Fetch ' + archive + ' into which folder? (a whole path)');
  if (to === null || to.trim() === '') return;
  const request = { archive, to: to.trim(), overwrite: false };
  try {
    let fetched;
    try {
      fetched = await call('POST', '/api/fleet/fetch', request);
    } catch (error) {
      if (error.status !== 409) throw error;
      if (!window.confirm(error.message + '\n\nReplace the file that is there?')) {
        say('Nothing was fetched.');
        return;
      }
      request.overwrite = true;
      fetched = await call('POST', '/api/fleet/fetch', request);
    }
    say('Fetched and checked ' + fetched.archive + ': ' + fetched.path + '.');
  } catch (error) {
    say(error.message, true);
  }
}

async function start() {
  try {
    const session = await call('GET', '/api/session');
    state.requestToken = session.request_token;
    $('quarantine').textContent = 'Quarantine: ' + session.quarantine;
    $('tab-fleet').hidden = !session.fleet;
  } catch (error) {
    say(error.message, true);
    return;
  }
  for (const header of $('backups').tHead.rows[0].cells) {
    header.querySelector('button').addEventListener('click', () => sortBy(header.dataset.sort));
  }
  let typing = 0;
  $('filter').addEventListener('input', () => {
    clearTimeout(typing);
    typing = setTimeout(() => {
      state.filter = $('filter').value.trim();
      state.offset = 0;
      loadBackups();
    }, 150);
  });
  $('previous').addEventListener('click', () => { state.offset = Math.max(0, state.offset - PAGE_SIZE); loadBackups(); });
  $('next').addEventListener('click', () => { state.offset += PAGE_SIZE; loadBackups(); });
  $('back').addEventListener('click', () => { showView('backups'); loadBackups(); });
  $('hashes').addEventListener('click', () => openBackup(state.current.id, true));
  $('restore-form').addEventListener('submit', restoreCurrent);
  $('remove').addEventListener('click', removeCurrent);
  $('export').addEventListener('click', exportCurrent);
  $('check').addEventListener('click', () => check(false));
  $('repair').addEventListener('click', () => check(true));
  $('purge').addEventListener('click', purge);
  $('tab-backups').addEventListener('click', () => { showView('backups'); loadBackups(); });
  $('tab-stats').addEventListener('click', () => { showView('stats'); loadStats(); });
  $('tab-fleet').addEventListener('click', () => { showView('fleet'); loadFleet(); });
  let fleetTyping = 0;
  for (const box of ['fleet-host', 'fleet-threat']) {
    $(box).addEventListener('input', () => { clearTimeout(fleetTyping); fleetTyping = setTimeout(loadFleet, 300); });
  }
  $('push').addEventListener('click', push);
  $('detail-heading').tabIndex = -1;
  loadBackups();
}

start();
