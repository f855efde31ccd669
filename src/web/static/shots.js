// Behaviour of the shot pages: the Settings section that edits shot rules, handles and start
// frame (for every project or one) with a live preview against a project's latest save, and the
// turnover page's form and filter. Plain browser JavaScript; each part starts only when its
// page's elements are present.
(function () {
  'use strict';

  const KINDS = [
    ['clip_name', 'Clip name', 'a regular expression; its first group is the ID'],
    ['marker_text', 'Marker text', 'a regular expression on marker names and comments'],
    ['track', 'Track and above', 'a video track, e.g. V2'],
    ['marker_color', 'Marker colour', 'a colour, e.g. Red'],
  ];

  async function requestJson(url, body) {
    const init = body === undefined ? {} : {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
      body: JSON.stringify(body),
    };
    const response = await fetch(url, init);
    let data = null;
    try {
      data = await response.json();
    } catch (err) {
      data = null;
    }
    if (!response.ok) {
      throw new Error(data && typeof data.error === 'string' && data.error
        ? data.error
        : 'The request failed (' + response.status + ' ' + response.statusText + ').');
    }
    return data || {};
  }

  function cell(row, text, className) {
    const td = document.createElement('td');
    td.textContent = text;
    if (className) td.className = className;
    row.appendChild(td);
    return td;
  }

  function fileName(path) {
    return path.slice(path.lastIndexOf('/') + 1);
  }

  // ---- Settings: shots and handles -----------------------------------------------------------

  function startShotSettings() {
    const form = document.getElementById('shots-form');
    if (!form) return;
    const message = document.getElementById('settings-message');
    const project = document.getElementById('shots-project');
    const own = document.getElementById('shots-own');
    const ownLabel = form.querySelector('.own-settings');
    const rules = document.getElementById('shot-rules');
    const previewProject = document.getElementById('preview-project');
    const previewState = document.getElementById('preview-state');
    let config = null;
    let previewTimer = 0;
    let previewRun = 0;

    function say(text, isError) {
      message.textContent = text;
      message.className = 'message ' + (isError ? 'is-error' : 'is-info');
      message.hidden = false;
    }

    function addRule(rule) {
      const row = document.createElement('tr');
      const number = cell(row, '', 'num');
      number.dataset.role = 'number';
      const kindCell = document.createElement('td');
      const kind = document.createElement('select');
      kind.className = 'rule-kind';
      kind.setAttribute('aria-label', 'What the rule looks at');
      for (const [value, label] of KINDS) {
        const option = document.createElement('option');
        option.value = value;
        option.textContent = label;
        kind.appendChild(option);
      }
      kind.value = rule.kind;
      kindCell.appendChild(kind);
      row.appendChild(kindCell);
      const patternCell = document.createElement('td');
      const pattern = document.createElement('input');
      pattern.type = 'text';
      pattern.className = 'rule-pattern';
      pattern.spellcheck = false;
      pattern.setAttribute('aria-label', 'Pattern, track or colour');
      pattern.value = rule.pattern;
      const hint = () => {
        const known = KINDS.find(([value]) => value === kind.value);
        pattern.placeholder = known ? known[2] : '';
      };
      hint();
      kind.addEventListener('change', hint);
      patternCell.appendChild(pattern);
      row.appendChild(patternCell);
      const actions = document.createElement('td');
      actions.className = 'rule-actions';
      for (const [label, role] of [['↑', 'up'], ['↓', 'down'], ['Remove', 'remove']]) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'button small' + (role === 'remove' ? ' danger' : '');
        button.dataset.role = role;
        button.textContent = label;
        button.setAttribute('aria-label', role === 'remove' ? 'Remove rule' : 'Move rule ' + role);
        actions.appendChild(button);
      }
      row.appendChild(actions);
      rules.appendChild(row);
    }

    function numberRules() {
      let n = 1;
      for (const td of rules.querySelectorAll('[data-role="number"]')) td.textContent = n++;
    }

    function show(settings) {
      rules.replaceChildren();
      for (const rule of settings.rules) addRule(rule);
      numberRules();
      document.getElementById('shots-head').value = settings.head;
      document.getElementById('shots-tail').value = settings.tail;
      document.getElementById('shots-start').value = settings.start_frame;
    }

    function edited() {
      const readNumber = (id) => {
        const value = Number(document.getElementById(id).value);
        return Number.isInteger(value) ? value : -1;
      };
      return {
        rules: Array.from(rules.querySelectorAll('tr'), (row) => ({
          kind: row.querySelector('.rule-kind').value,
          pattern: row.querySelector('.rule-pattern').value,
        })),
        head: readNumber('shots-head'),
        tail: readNumber('shots-tail'),
        start_frame: readNumber('shots-start'),
      };
    }

    function showSelected() {
      const path = project.value;
      const mine = path && config.projects[path];
      ownLabel.hidden = !path;
      own.checked = Boolean(mine);
      const editable = !path || own.checked;
      for (const el of form.querySelectorAll('tbody input, tbody select, tbody button, #shot-rule-add, input[type="number"]')) {
        el.disabled = !editable;
      }
      show(mine || config['default']);
      if (path) previewProject.value = path;
      schedulePreview();
    }

    function fillProjects() {
      const paths = new Set(config.known_projects);
      for (const path of Object.keys(config.projects)) paths.add(path);
      const chosen = project.value;
      project.replaceChildren(project.options[0] || document.createElement('option'));
      project.options[0].value = '';
      project.options[0].textContent = 'Every project (default)';
      previewProject.replaceChildren();
      for (const path of paths) {
        for (const select of [project, previewProject]) {
          const option = document.createElement('option');
          option.value = path;
          option.textContent = fileName(path) + (config.projects[path] && select === project ? ' (own settings)' : '');
          option.title = path;
          select.appendChild(option);
        }
      }
      project.value = paths.has(chosen) ? chosen : '';
    }

    function fillRows(body, rows, withShot) {
      body.replaceChildren();
      for (const r of rows) {
        const row = document.createElement('tr');
        if (withShot) cell(row, r.shot, 'shot-id');
        cell(row, r.clip);
        cell(row, r.sequence);
        cell(row, r.track);
        cell(row, r.record_in, 'tc');
        body.appendChild(row);
      }
    }

    async function preview() {
      const path = previewProject.value;
      if (!path) return;
      const run = ++previewRun;
      try {
        const editable = !project.value || own.checked;
        const query = new URLSearchParams({ file_path: path });
        if (editable) query.set('settings', JSON.stringify(edited()));
        const answer = await requestJson('/api/shots/preview?' + query.toString());
        if (run !== previewRun) return;
        previewState.className = 'hint';
        previewState.textContent = answer.shot_count + (answer.shot_count === 1 ? ' clip gets' : ' clips get') +
          ' a shot ID in the save of ' + answer.timestamp.replace('T', ' ').slice(0, 19) + '; ' +
          answer.unnamed_count + (answer.unnamed_count === 1 ? ' clip looks' : ' clips look') +
          ' like VFX without one.';
        fillRows(document.getElementById('preview-named'), answer.shots, true);
        fillRows(document.getElementById('preview-unnamed'), answer.unnamed, false);
      } catch (error) {
        if (run !== previewRun) return;
        previewState.className = 'message is-error';
        previewState.textContent = error.message;
      }
    }

    function schedulePreview() {
      window.clearTimeout(previewTimer);
      previewTimer = window.setTimeout(preview, 250);
    }

    rules.addEventListener('click', (event) => {
      const button = event.target.closest('button');
      if (!button) return;
      const row = button.closest('tr');
      if (button.dataset.role === 'remove') row.remove();
      if (button.dataset.role === 'up' && row.previousElementSibling) {
        rules.insertBefore(row, row.previousElementSibling);
      }
      if (button.dataset.role === 'down' && row.nextElementSibling) {
        rules.insertBefore(row.nextElementSibling, row);
      }
      numberRules();
      schedulePreview();
    });
    document.getElementById('shot-rule-add').addEventListener('click', () => {
      addRule({ kind: 'clip_name', pattern: '' });
      numberRules();
      rules.querySelector('tr:last-child .rule-pattern').focus();
    });
    form.addEventListener('input', schedulePreview);
    form.addEventListener('change', schedulePreview);
    project.addEventListener('change', showSelected);
    previewProject.addEventListener('change', schedulePreview);
    own.addEventListener('change', async () => {
      if (own.checked) {
        config.projects[project.value] = edited();
        showSelected();
        return;
      }
      try {
        config = await requestJson('/api/shots/settings', { file_path: project.value, settings: null });
        fillProjects();
        showSelected();
        say(fileName(project.value) + ' uses the default shot settings again.', false);
      } catch (error) {
        say(error.message, true);
      }
    });
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      try {
        config = await requestJson('/api/shots/settings', { file_path: project.value, settings: edited() });
        fillProjects();
        showSelected();
        say('Shot settings saved' + (project.value ? ' for ' + fileName(project.value) : ' for every project') + '.', false);
      } catch (error) {
        say(error.message, true);
      }
    });

    requestJson('/api/shots/settings').then((answer) => {
      config = answer;
      fillProjects();
      showSelected();
    }).catch((error) => say(error.message, true));
  }

  // ---- Snapshot page: pin as a turnover -------------------------------------------------------

  function startTurnoverForm() {
    const form = document.getElementById('turnover-form');
    if (!form) return;
    const message = document.getElementById('turnover-message');
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      const listed = document.getElementById('turnover-shots').value.split(/[\s,]+/).filter(Boolean);
      try {
        const answer = await requestJson('/api/turnovers', {
          snapshot_id: form.dataset.snapshotId,
          name: document.getElementById('turnover-name').value,
          vendor: document.getElementById('turnover-vendor').value,
          note: document.getElementById('turnover-note').value,
          shots: listed.length ? listed : null,
        });
        window.location.href = '/turnover/' + answer.turnover_id;
      } catch (error) {
        message.textContent = error.message;
        message.className = 'message is-error';
        message.hidden = false;
      }
    });
  }

  startShotSettings();
  startTurnoverForm();
})();
