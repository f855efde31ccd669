// Settings: who hears of a save. Reads /api/settings/notifications and writes each change back;
// webhook addresses come back masked and are never put into the page in full.
(() => {
  'use strict';
  const section = document.querySelector('section.notifications');
  if (!section) return;
  const message = document.getElementById('notify-message');
  const desktop = document.getElementById('notify-desktop');
  const projects = document.getElementById('notify-projects');
  const list = document.getElementById('webhook-list');
  const empty = document.getElementById('webhook-empty');
  const form = document.getElementById('webhook-form');
  const kinds = { slack: 'Slack', teams: 'Teams Workflows', json: 'JSON POST' };

  const say = (text, kind) => {
    message.textContent = text;
    message.className = 'message ' + (kind === 'error' ? 'is-error' : 'is-info');
    message.hidden = !text;
  };

  async function call(url, body) {
    const response = await fetch(url, body === undefined ? {} : {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
      body: JSON.stringify(body),
    });
    let data = null;
    try { data = await response.json(); } catch (err) { data = null; }
    if (!response.ok) {
      throw new Error(data && data.error ? data.error : 'The request failed (' + response.status + ').');
    }
    return data;
  }

  function cell(row, text, className) {
    const td = row.insertCell();
    td.textContent = text;
    if (className) td.className = className;
    return td;
  }

  function show(settings) {
    desktop.checked = settings.desktop;
    const projectRows = projects.tBodies[0];
    projectRows.replaceChildren();
    for (const p of settings.projects) {
      const row = projectRows.insertRow();
      cell(row, p.file_path, 'path');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = p.desktop;
      box.disabled = !settings.desktop;
      box.setAttribute('aria-label', 'Desktop notification for ' + p.file_path);
      box.addEventListener('change', () => change('/api/settings/notifications',
        { file_path: p.file_path, file_desktop: box.checked }));
      row.insertCell().append(box);
    }
    projects.hidden = settings.projects.length === 0;

    const rows = list.tBodies[0];
    rows.replaceChildren();
    for (const hook of settings.webhooks) {
      const row = rows.insertRow();
      row.dataset.id = hook.id;
      cell(row, kinds[hook.kind] || hook.kind);
      cell(row, hook.url, 'path');
      const waiting = hook.waiting ? ', ' + hook.waiting + ' waiting' : '';
      cell(row, hook.sent === undefined ? '—' : hook.sent + ' sent' + waiting);
      cell(row, hook.last_error ? hook.last_error + ' (' + hook.last_error_at.slice(0, 16).replace('T', ' ') + ')'
        : '—', hook.last_error ? 'problem' : '');
      const actions = row.insertCell();
      actions.className = 'actions';
      const toggle = document.createElement('button');
      toggle.type = 'button';
      toggle.className = 'button small';
      toggle.textContent = hook.enabled ? 'Pause' : 'Resume';
      toggle.addEventListener('click', () => change('/api/settings/webhooks/change',
        { id: hook.id, enabled: !hook.enabled }));
      const remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'button small danger';
      remove.textContent = 'Remove';
      remove.addEventListener('click', () => {
        if (window.confirm('Remove the webhook ' + hook.url + '? Saves will no longer be posted to it.')) {
          change('/api/settings/webhooks/change', { id: hook.id, remove: true });
        }
      });
      actions.append(toggle, remove);
    }
    list.hidden = settings.webhooks.length === 0;
    empty.hidden = settings.webhooks.length !== 0;
  }

  async function change(url, body) {
    try {
      show(await call(url, body));
      say('');
    } catch (error) {
      say(error.message, 'error');
    }
  }

  desktop.addEventListener('change', () => change('/api/settings/notifications', { desktop: desktop.checked }));
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const url = document.getElementById('webhook-url');
    try {
      show(await call('/api/settings/webhooks/add',
        { kind: document.getElementById('webhook-kind').value, url: url.value.trim() }));
      url.value = '';
      say('The webhook was added. The next save with changes is posted to it.');
    } catch (error) {
      say(error.message, 'error');
    }
  });
  call('/api/settings/notifications').then(show).catch((error) => say(error.message, 'error'));
})();
