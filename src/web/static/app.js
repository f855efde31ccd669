// Behaviour of the dashboard pages: the report list refreshes itself, thumbnails fall back to a
// placeholder, timestamps, counts and numbers are made readable, the snapshot page builds its
// comparison link, and the settings page calls the settings endpoints (and the native pickers of
// the app window when its bridge `window.reelvane` is there). Plain browser JavaScript, no
// dependencies; each part starts only when its page's elements are present.
(function () {
  'use strict';

  const POLL_MS = 3000;
  const FLASH_KEY = 'reelvane.flash';

  document.documentElement.classList.add('js');

  // ---- Shared helpers ----------------------------------------------------------------------

  const pad = (n) => String(n).padStart(2, '0');

  function dayText(date) {
    return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate());
  }

  // "2024-05-03T14:22:01.123456" -> "Today 14:22:01", "Yesterday 09:10:00" or
  // "2024-05-03 14:22:01". Stored times are local times without zone, as is `now`.
  function friendlyTimestamp(raw, now) {
    const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2}:\d{2})/.exec(raw || '');
    if (!m) return null;
    const today = dayText(now);
    const yesterday = dayText(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
    if (m[1] === today) return 'Today ' + m[2];
    if (m[1] === yesterday) return 'Yesterday ' + m[2];
    return m[1] + ' ' + m[2];
  }

  function formatTimestamps() {
    const now = new Date();
    for (const el of document.querySelectorAll('time.ts')) {
      const raw = el.getAttribute('datetime');
      const text = friendlyTimestamp(raw, now);
      if (text) {
        el.textContent = text;
        el.title = raw;
      }
    }
    for (const option of document.querySelectorAll('option[data-ts]')) {
      const raw = option.dataset.ts;
      const text = friendlyTimestamp(raw, now);
      if (text && option.textContent.startsWith(raw)) {
        option.textContent = text + option.textContent.slice(raw.length);
      }
    }
  }

  // Up to three decimals, without trailing zeros: "23.976", "24", "1.5".
  function shortNumber(text) {
    const value = Number(text);
    if (!Number.isFinite(value)) return text;
    return String(Math.round(value * 1000) / 1000);
  }

  function humanizeNumbers(root = document) {
    for (const el of root.querySelectorAll('.fps[data-fps]')) {
      el.textContent = shortNumber(el.dataset.fps);
    }
    for (const el of root.querySelectorAll('.speed[data-speed]')) {
      const value = Number(el.dataset.speed);
      el.textContent = shortNumber(el.dataset.speed) + '×';
      if (Number.isFinite(value) && value !== 1) el.classList.add('is-changed');
    }
    for (const el of root.querySelectorAll('.ctype[data-type]')) {
      el.textContent = el.dataset.type.replace(/_/g, ' ');
    }
  }

  // ---- Snapshot: a sequence's tracks on demand, a range of clips at a time -----------------

  // A large project holds hundreds of thousands of clips: the page lists its sequences closed
  // and fetches a sequence's tracks the first time it is opened, each track with its first
  // range of clips. A track with more ends in a "Show clips …" row; the next range is fetched
  // when that row comes near the screen (or its button is pressed) and takes its place.
  async function fetchText(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(await response.text());
    return response.text();
  }

  const moreObserver = 'IntersectionObserver' in window
    ? new IntersectionObserver((entries) => {
      for (const entry of entries) {
        if (entry.isIntersecting) loadMoreClips(entry.target);
      }
    }, { rootMargin: '800px 0px' })
    : null;

  async function loadMoreClips(row) {
    if (row.dataset.loading) return;
    row.dataset.loading = 'true';
    if (moreObserver) moreObserver.unobserve(row);
    const button = row.querySelector('.more-button');
    const label = button ? button.textContent : '';
    if (button) button.textContent = 'Loading clips…';
    try {
      const holder = document.createElement('tbody');
      holder.innerHTML = await fetchText(row.dataset.moreUrl);
      humanizeNumbers(holder);
      const body = row.parentElement;
      row.replaceWith(...holder.children);
      watchMoreClips(body);
    } catch (error) {
      if (button) button.textContent = label;
      const cell = row.querySelector('td');
      let note = cell.querySelector('.failed');
      if (!note) {
        note = document.createElement('p');
        note.className = 'none failed';
        cell.append(note);
      }
      note.textContent = 'The clips could not be loaded: ' + error.message;
      delete row.dataset.loading;  // the button tries again
    }
  }

  function watchMoreClips(root) {
    for (const row of root.querySelectorAll('tr.more-clips:not([data-watched])')) {
      row.dataset.watched = 'true';
      const button = row.querySelector('.more-button');
      if (button) button.addEventListener('click', () => loadMoreClips(row));
      if (moreObserver) moreObserver.observe(row);
    }
  }

  function setupSequences() {
    for (const seq of document.querySelectorAll('details.seq[data-tracks-url]')) {
      const tracks = seq.querySelector('.tracks');
      let loading = null;
      const load = async () => {
        try {
          tracks.innerHTML = await fetchText(seq.dataset.tracksUrl);
          humanizeNumbers(tracks);
          watchMoreClips(tracks);
          seq.dataset.loaded = 'true';
        } catch (error) {
          const note = document.createElement('p');
          note.className = 'none failed';
          note.textContent = 'The tracks could not be loaded: ' + error.message;
          tracks.replaceChildren(note);
          loading = null;  // the next opening tries again
        } finally {
          tracks.removeAttribute('aria-busy');
        }
      };
      seq.addEventListener('toggle', () => {
        if (seq.open && !loading) loading = load();
      });
    }
  }

  // ---- Thumbnails --------------------------------------------------------------------------

  // The placeholder frame shows until an image has really loaded; an empty URL or a failed
  // load leaves it in place.
  function setupThumbnails() {
    const images = document.querySelectorAll('.thumb img');
    if (images.length === 0) return;
    const settle = (img) => {
      if (img.getAttribute('src') === '') {
        img.classList.add('is-broken');
      } else if (img.complete && img.naturalWidth > 0) {
        img.classList.add('is-loaded');
      }
    };
    document.addEventListener('load', (event) => {
      if (event.target instanceof HTMLImageElement) event.target.classList.add('is-loaded');
    }, true);
    document.addEventListener('error', (event) => {
      if (event.target instanceof HTMLImageElement) event.target.classList.add('is-broken');
    }, true);
    images.forEach(settle);
  }

  // ---- Report list: live refresh -----------------------------------------------------------

  // Polls /api/latest and reloads the page once the newest report or snapshot differs from
  // the first answer seen on this page.
  function setupLiveIndex() {
    if (!document.querySelector('[data-live-index]')) return;
    const status = document.getElementById('live-status');
    const statusText = status && status.querySelector('.live-text');
    let first = null;
    let timer = null;
    let inFlight = false;

    const setState = (state, text) => {
      if (!status) return;
      status.dataset.state = state;
      if (statusText) statusText.textContent = text;
    };

    async function poll() {
      timer = null;
      if (inFlight) return;
      inFlight = true;
      try {
        const response = await fetch('/api/latest', {
          cache: 'no-store',
          headers: { Accept: 'application/json' },
        });
        if (!response.ok) throw new Error('HTTP ' + response.status);
        const latest = await response.json();
        const seen = {
          diff_id: latest.diff_id ?? null,
          snapshot_timestamp: latest.snapshot_timestamp ?? null,
        };
        if (first === null) {
          first = seen;
        } else if (seen.diff_id !== first.diff_id ||
                   seen.snapshot_timestamp !== first.snapshot_timestamp) {
          setState('live', 'Updating…');
          window.location.reload();
          return;
        }
        setState('live', 'Live');
      } catch (err) {
        setState('offline', 'Offline — retrying');
      } finally {
        inFlight = false;
      }
      schedule(POLL_MS);
    }

    function schedule(delay) {
      if (timer !== null) clearTimeout(timer);
      if (document.visibilityState === 'hidden') return;  // resumed by visibilitychange
      timer = setTimeout(poll, delay);
    }

    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible' && timer === null && !inFlight) schedule(0);
    });
    schedule(0);
  }

  // ---- A newer save ------------------------------------------------------------------------

  // A page about one save (or a list) polls /api/latest and, once a save newer than the one it
  // shows is stored, says so with a link to it; the page itself stays as it is.
  function setupNewerSave() {
    const notice = document.getElementById('newer-save');
    if (!notice) return;
    const filePath = notice.dataset.filePath || '';
    const shown = notice.dataset.snapshotId || '';
    const url = '/api/latest' + (filePath ? '?file_path=' + encodeURIComponent(filePath) : '');
    let timer = null;
    async function poll() {
      timer = null;
      try {
        const response = await fetch(url, { cache: 'no-store', headers: { Accept: 'application/json' } });
        if (response.ok) {
          const latest = await response.json();
          const save = filePath ? latest.file : latest.snapshot;
          if (save && save.snapshot_id && save.snapshot_id !== shown) {
            notice.querySelector('.newer-text').textContent = 'A newer save of ' + save.file_name + ' —';
            notice.querySelector('a').href = save.url;
            notice.hidden = false;
            return;
          }
        }
      } catch (err) { /* offline: the next poll tries again */ }
      schedule();
    }
    function schedule() {
      if (timer === null && document.visibilityState !== 'hidden') timer = setTimeout(poll, POLL_MS);
    }
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible' && notice.hidden) schedule();
    });
    schedule();
  }

  // ---- Project page: compare any two saves -------------------------------------------------

  function setupSavePicker() {
    const form = document.getElementById('saves');
    const go = document.getElementById('compare-picked');
    if (!form || !go) return;
    const boxes = Array.from(form.querySelectorAll('input[name="pick"]'));
    const update = () => {
      const picked = boxes.filter((box) => box.checked);
      // The list is newest first: the later box in it is the older save, the base.
      if (picked.length === 2) {
        go.href = '/diff-snapshots/' + encodeURIComponent(picked[1].value) + '/' +
          encodeURIComponent(picked[0].value);
        go.removeAttribute('aria-disabled');
      } else {
        go.removeAttribute('href');
        go.setAttribute('aria-disabled', 'true');
      }
      for (const box of boxes) box.disabled = picked.length >= 2 && !box.checked;
    };
    for (const box of boxes) box.addEventListener('change', update);
    form.addEventListener('submit', (event) => event.preventDefault());
    update();
  }

  // ---- Report page -------------------------------------------------------------------------

  function setupReport() {
    // The filters apply as soon as one is chosen; their state lives in the URL.
    const filters = document.querySelector('form.filters');
    if (filters) {
      for (const select of filters.querySelectorAll('select, input[type="checkbox"]')) {
        select.addEventListener('change', () => filters.requestSubmit ? filters.requestSubmit() : filters.submit());
      }
      // Back and Forward may bring the controls back as they were left, on the choice that led
      // away; the page shows the filters of its own URL, as the server wrote them.
      window.addEventListener('pageshow', () => {
        for (const control of filters.elements) {
          if (control.type === 'checkbox') control.checked = control.defaultChecked;
          if (control.tagName === 'SELECT') {
            for (const option of control.options) option.selected = option.defaultSelected;
          }
        }
      });
    }
    // An unsaved comparison carries no snapshot ids; its URL names both.
    const links = document.querySelector('.snaplinks');
    const m = /^\/diff-snapshots\/([^/]+)\/([^/]+)\/?$/.exec(window.location.pathname);
    if (links && m && links.children.length === 0) {
      const link = (id, text) => {
        const a = document.createElement('a');
        a.href = '/snapshot/' + id;
        a.textContent = text;
        return a;
      };
      const arrow = document.createElement('span');
      arrow.setAttribute('aria-hidden', 'true');
      arrow.textContent = '→';
      links.append(link(m[1], 'Old snapshot'), arrow, link(m[2], 'New snapshot'));
    }
  }

  // ---- Snapshot page: comparison picker ----------------------------------------------------

  function compareHref(thisId, thisTs, otherId, otherTs) {
    const enc = encodeURIComponent;
    // Older first; timestamps are ISO texts, so text order is time order.
    return otherTs <= thisTs
      ? '/diff-snapshots/' + enc(otherId) + '/' + enc(thisId)
      : '/diff-snapshots/' + enc(thisId) + '/' + enc(otherId);
  }

  function setupCompare() {
    const card = document.getElementById('compare');
    const select = document.getElementById('compare-with');
    const go = document.getElementById('compare-go');
    if (!card || !select || !go) return;
    const thisId = card.dataset.thisId || '';
    const thisTs = card.dataset.thisTs || '';
    // Start on the snapshot saved just before this one (the list is newest first).
    const previous = Array.from(select.options).find((o) => (o.dataset.ts || '') <= thisTs);
    if (previous) select.value = previous.value;
    const update = () => {
      const option = select.selectedOptions[0];
      if (!option) {
        go.removeAttribute('href');
        return;
      }
      go.href = compareHref(thisId, thisTs, option.value, option.dataset.ts || '');
    };
    select.addEventListener('change', update);
    document.getElementById('compare-form').addEventListener('submit', (event) => {
      event.preventDefault();
      if (go.href) window.location.href = go.href;
    });
    update();
  }

  // ---- Settings page -----------------------------------------------------------------------

  async function postJson(url, body) {
    const response = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
      body: JSON.stringify(body === undefined ? {} : body),
    });
    let data = null;
    try {
      data = await response.json();
    } catch (err) {
      data = null;
    }
    if (!response.ok) {
      const text = data && typeof data.error === 'string' && data.error
        ? data.error
        : 'The request failed (' + response.status + ' ' + response.statusText + ').';
      throw new Error(text);
    }
    return data || {};
  }

  // How long saves are kept: the form writes the setting; pruning runs in the background.
  function setupRetention() {
    const form = document.getElementById('retention-form');
    if (!form) return;
    const message = document.getElementById('settings-message');
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      const days = Number(document.getElementById('keep-all-days').value);
      try {
        const answer = await postJson('/api/settings/retention', {
          keep_all_days: Number.isInteger(days) ? days : -1,
          keep_older: document.getElementById('keep-older').value,
        });
        message.textContent = 'Every save is kept for ' + answer.keep_all_days + ' days, then ' +
          (answer.keep_older === 'daily' ? 'one save per day.' : 'every save.');
        message.className = 'message is-info';
      } catch (error) {
        message.textContent = error.message;
        message.className = 'message is-error';
      }
      message.hidden = false;
    });
  }

  // Where the history is kept: checked against the server before it is kept; the sentence of a
  // failure (unreachable, password, TLS) is shown as the server words it.
  function setupHistory() {
    const form = document.getElementById('history-form');
    if (!form) return;
    const message = document.getElementById('history-message');
    const backend = document.getElementById('history-backend');
    const server = document.getElementById('history-server');
    backend.addEventListener('change', () => {
      server.disabled = backend.value !== 'postgresql';
    });
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      const value = (id) => document.getElementById(id).value.trim();
      const port = value('history-port');
      const button = document.getElementById('history-save');
      button.disabled = true;
      message.textContent = backend.value === 'postgresql' ? 'Reaching the server…' : '';
      message.className = 'message is-info';
      message.hidden = backend.value !== 'postgresql';
      try {
        const answer = await postJson('/api/settings/history', {
          backend: backend.value,
          host: value('history-host'),
          port: port === '' ? 0 : (Number.isInteger(Number(port)) ? Number(port) : -1),
          database: value('history-database'),
          user: value('history-user'),
          sslmode: document.getElementById('history-sslmode').value,
        });
        message.textContent = answer.where === answer.now
          ? 'Saved. The history is kept in ' + answer.where + '.'
          : 'Saved. From the next start the history is kept in ' + answer.where + '.';
        message.className = 'message is-info';
      } catch (error) {
        message.textContent = error.message;
        message.className = 'message is-error';
      }
      button.disabled = false;
      message.hidden = false;
    });
  }

  function bridge() {
    const api = window.reelvane;
    return api && typeof api.pick_file === 'function' && typeof api.pick_directory === 'function'
      ? api : null;
  }

  function setupSettings() {
    const form = document.getElementById('add-form');
    if (!form) return;
    const input = document.getElementById('add-path');
    const message = document.getElementById('settings-message');
    const pickers = document.getElementById('pickers');

    const show = (text, kind) => {
      message.textContent = text;
      message.className = 'message ' + (kind === 'error' ? 'is-error' : 'is-info');
      message.hidden = false;
    };
    const clear = () => {
      message.hidden = true;
      message.textContent = '';
    };
    const flashThenReload = (text) => {
      try {
        sessionStorage.setItem(FLASH_KEY, text);
      } catch (err) { /* storage unavailable: the reload still shows the new list */ }
      window.location.reload();
    };

    try {
      const flash = sessionStorage.getItem(FLASH_KEY);
      if (flash) {
        sessionStorage.removeItem(FLASH_KEY);
        show(flash, 'info');
      }
    } catch (err) { /* no storage, no flash */ }

    // Settings actions restart every watcher and may take seconds: one at a time, and the
    // controls say so.
    let busy = false;
    async function run(action) {
      if (busy) return;
      busy = true;
      document.body.classList.add('is-busy');
      const controls = document.querySelectorAll('.page button, .page input');
      controls.forEach((el) => { el.disabled = true; });
      clear();
      try {
        await action();
      } catch (err) {
        show(err && err.message ? err.message : String(err), 'error');
      } finally {
        busy = false;
        document.body.classList.remove('is-busy');
        controls.forEach((el) => { el.disabled = false; });
      }
    }

    // The paths an action could not start a watcher for, as one sentence ('' when none).
    const failures = (data) => {
      const failed = (Array.isArray(data.paths) ? data.paths : [])
        .filter((p) => p && p.state === 'failed')
        .map((p) => p.path + ' (' + (p.error || 'failed') + ')');
      return failed.length ? ' Could not watch: ' + failed.join('; ') + '.' : '';
    };

    async function add(path) {
      const data = await postJson('/api/settings/add', { path: path });
      const list = Array.isArray(data.watch_paths) ? data.watch_paths : [];
      flashThenReload('Added ' + path.trim() + ' — watching ' +
                      (list.length === 1 ? '1 path.' : list.length + ' paths.') + failures(data));
    }
    const addPath = (path) => run(() => add(path));

    form.addEventListener('submit', (event) => {
      event.preventDefault();
      addPath(input.value);
    });

    // Remove asks first, in the row itself: one click alone never stops a watcher.
    const el = (tag, className, text) => {
      const node = document.createElement(tag);
      node.className = className;
      if (text) node.textContent = text;
      return node;
    };
    for (const button of document.querySelectorAll('.remove-path')) {
      const path = button.dataset.path;
      const confirm = el('span', 'confirm-remove');
      confirm.setAttribute('role', 'group');
      confirm.setAttribute('aria-label', 'Stop watching ' + path + '?');
      confirm.hidden = true;
      const yes = el('button', 'button small danger confirm-yes', 'Stop watching');
      const no = el('button', 'button small confirm-no', 'Cancel');
      yes.type = 'button';
      no.type = 'button';
      confirm.append(el('span', 'confirm-text', 'Stop watching this path? Saves already recorded stay.'),
                     yes, no);
      button.after(confirm);
      const row = button.closest('.watch-path');
      const ask = (asking) => {
        button.hidden = asking;
        confirm.hidden = !asking;
        row.classList.toggle('is-confirming', asking);
        (asking ? no : button).focus();
      };
      button.addEventListener('click', () => ask(true));
      no.addEventListener('click', () => ask(false));
      confirm.addEventListener('keydown', (event) => {
        if (event.key === 'Escape') ask(false);
      });
      yes.addEventListener('click', () => run(async () => {
        const data = await postJson('/api/settings/remove', { path: path });
        flashThenReload('Stopped watching ' + path + '.' + failures(data));
      }));
    }

    const cacheForm = document.getElementById('cache-form');
    if (cacheForm) {
      cacheForm.addEventListener('submit', (event) => {
        event.preventDefault();
        run(async () => {
          const megabytes = Number(document.getElementById('cache-mb').value);
          const data = await postJson('/api/settings/thumbnail-cache', { megabytes: megabytes });
          flashThenReload('Thumbnail cache limited to ' + data.thumbnail_cache_mb + ' MB.');
        });
      });
    }

    const restart = document.getElementById('restart-watchers');
    if (restart) {
      restart.addEventListener('click', () => run(async () => {
        const data = await postJson('/api/settings/restart', {});
        const n = Number(data.watching) || 0;
        const failed = failures(data);
        show('Watchers restarted: ' + (n === 1 ? '1 watcher' : n + ' watchers') + ' running.' + failed,
             failed ? 'error' : 'info');
      }));
    }

    // Native pickers exist only inside the app window; the bridge may be published a moment
    // after the page has loaded.
    const pick = (kind) => run(async () => {
      const api = bridge();
      if (!api) return;
      const chosen = await (kind === 'file' ? api.pick_file() : api.pick_directory());
      if (typeof chosen === 'string' && chosen !== '') {
        input.value = chosen;
        await add(chosen);
      }
    });
    document.getElementById('pick-file').addEventListener('click', () => pick('file'));
    document.getElementById('pick-directory').addEventListener('click', () => pick('directory'));
    const revealPickers = () => {
      if (bridge()) pickers.hidden = false;
      return !pickers.hidden;
    };
    if (!revealPickers()) {
      window.addEventListener('reelvane-ready', revealPickers);
      let tries = 0;
      const timer = setInterval(() => {
        if (revealPickers() || ++tries >= 40) clearInterval(timer);
      }, 250);
    }
  }

  // A click anywhere on a listed report or snapshot opens that row's link; clicks on other
  // controls in the row, and text being selected, are left alone.
  function setupRowLinks() {
    document.addEventListener('click', (event) => {
      if (event.defaultPrevented || event.button !== 0) return;
      const row = event.target.closest && event.target.closest('.reports tbody tr, .snapshots tbody tr');
      if (!row || event.target.closest('a, button, input, select, label, summary')) return;
      const link = row.querySelector('a.rowlink');
      if (!link || String(window.getSelection ? window.getSelection() : '') !== '') return;
      if (event.ctrlKey || event.metaKey || event.shiftKey) {
        window.open(link.href, '_blank');
      } else {
        window.location.href = link.href;
      }
    });
  }

  formatTimestamps();
  humanizeNumbers();
  setupRowLinks();
  setupThumbnails();
  setupLiveIndex();
  setupReport();
  setupNewerSave();
  setupSavePicker();
  setupCompare();
  setupSequences();
  setupSettings();
  setupRetention();
  setupHistory();
})();
