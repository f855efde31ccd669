// The report page's two timelines: per sequence with changes, the old cut above the new on one
// time axis, drawn on a canvas from the layout the server gives (/api/…/timeline). Clips are
// coloured by what happened to them (the palette the layout carries, shared with the cards);
// links join a clip's old and new place; a ripple is one band with its shift; markers are ticks.
// Zoom: Ctrl+wheel or pinch (plain wheel once the timeline has focus), +/−, 0 to fit. Pan: drag,
// horizontal scroll, ←/→. J/K (or Shift+←/→) step to the previous/next change; a click on a clip
// goes to its card, a click on a card (or Enter on it) shows its clips. The layout is fetched after the page has loaded, so
// the cards paint first. Plain JavaScript, no dependencies.
(function () {
  'use strict';

  const RULER_H = 22;
  const TRACK_H = 16;
  const SIDE_HEAD = 16;
  const SIDE_GAP = 8;
  const GUTTER = 46;
  const PAD = 6;
  const OVERVIEW_H = 30;
  const MIN_LABEL_PX = 44;
  const timelines = [];
  window.reelvaneTimelines = timelines;

  // ---- Timecode ------------------------------------------------------------------------------

  const pad2 = (n) => String(n).padStart(2, '0');

  // The timecode of `frames` counted at `rate` (rounded), drop-frame at 29.97/59.94 when asked.
  function timecodeText(frames, rate, drop) {
    const base = Math.max(1, Math.round(rate));
    const sign = frames < 0 ? '-' : '';
    let n = Math.abs(frames);
    if (drop && (base === 30 || base === 60)) {
      const dropped = base === 30 ? 2 : 4;
      const perMinute = base * 60 - dropped;
      const perTen = perMinute * 10 + dropped;
      const tens = Math.floor(n / perTen);
      const rest = n % perTen;
      n += dropped * 9 * tens + (rest > dropped ? dropped * Math.floor((rest - dropped) / perMinute) : 0);
    }
    const ff = n % base;
    const total = Math.floor(n / base);
    return sign + pad2(Math.floor(total / 3600)) + ':' + pad2(Math.floor(total / 60) % 60) + ':' +
      pad2(total % 60) + (drop && (base === 30 || base === 60) ? ';' : ':') + pad2(ff);
  }

  // ---- Colours -------------------------------------------------------------------------------

  function cssColors() {
    const style = getComputedStyle(document.documentElement);
    const v = (name, fallback) => (style.getPropertyValue(name).trim() || fallback);
    return {
      bg: v('--surface', '#fff'),
      band: v('--surface-2', '#f8f9fb'),
      text: v('--text', '#1d2330'),
      muted: v('--muted', '#687082'),
      faint: v('--faint', '#9aa1ae'),
      border: v('--border', '#e1e4ea'),
      clip: v('--placeholder', '#dfe3e9'),
      clipEdge: v('--border-strong', '#cfd4dc'),
      accent: v('--accent', '#2d64d8'),
    };
  }

  function kindColor(palette, change) {
    if (!change) return null;
    return palette.kinds[change] || palette.kinds.other || '#eac418';
  }

  function hexAlpha(hex, alpha) {
    const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex);
    if (!m) return hex;
    return 'rgba(' + parseInt(m[1], 16) + ',' + parseInt(m[2], 16) + ',' + parseInt(m[3], 16) +
      ',' + alpha + ')';
  }

  // ---- One sequence's timelines ------------------------------------------------------------

  // A change is known by its card's event number, one numbering over the picture and the sound.
  const eventKey = (audio, event) => String(event);

  function Timeline(root, layout, palette, number) {
    this.number = number;
    performance.mark('timeline-build-' + number);
    this.root = root;
    this.layout = layout;
    this.palette = palette;
    this.colors = cssColors();
    this.selected = null;
    this.hover = null;
    this.length = Math.max(1, layout.length);
    this.view = { start: 0, scale: 1 };
    this.build();
    this.index();
    this.fit();
    this.listen();
  }

  Timeline.prototype.build = function () {
    const root = this.root;
    const head = document.createElement('div');
    head.className = 'tl-head';
    const title = document.createElement('h3');
    title.textContent = this.layout.sequence_name;
    head.appendChild(title);
    const tools = document.createElement('div');
    tools.className = 'tl-tools';
    tools.setAttribute('role', 'group');
    tools.setAttribute('aria-label', 'Zoom');
    const button = (label, text, action) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'button small';
      b.textContent = text;
      b.title = label;
      b.setAttribute('aria-label', label);
      b.addEventListener('click', action);
      tools.appendChild(b);
      return b;
    };
    button('Previous change (J)', '‹', () => this.step(-1));
    button('Next change (K)', '›', () => this.step(1));
    button('Zoom out (−)', '−', () => this.zoomBy(1 / 1.6));
    button('Zoom in (+)', '+', () => this.zoomBy(1.6));
    button('Fit the whole sequence (0)', 'Fit', () => this.fit());
    head.appendChild(tools);
    const legend = document.createElement('ul');
    legend.className = 'tl-legend';
    for (const [kind, color] of Object.entries(this.palette.kinds)) {
      const item = document.createElement('li');
      const dot = document.createElement('span');
      dot.className = 'tl-swatch';
      dot.style.background = color;
      item.appendChild(dot);
      item.appendChild(document.createTextNode(kind.replace(/_/g, ' ')));
      legend.appendChild(item);
    }
    head.appendChild(legend);
    root.appendChild(head);

    const frame = document.createElement('div');
    frame.className = 'tl-frame';
    this.canvas = document.createElement('canvas');
    this.canvas.className = 'tl-canvas';
    this.canvas.tabIndex = 0;
    this.canvas.setAttribute('role', 'application');
    this.canvas.setAttribute('aria-roledescription', 'timeline');
    this.canvas.setAttribute('aria-label', 'Old and new cut of ' + this.layout.sequence_name +
      '. J and K, or Shift with the arrow keys, step to the previous and next change, arrow keys pan, plus and minus zoom, Enter opens the card.');
    frame.appendChild(this.canvas);
    this.tip = document.createElement('div');
    this.tip.className = 'tl-tip';
    this.tip.hidden = true;
    frame.appendChild(this.tip);
    root.appendChild(frame);
    this.overview = document.createElement('canvas');
    this.overview.className = 'tl-overview';
    this.overview.setAttribute('aria-hidden', 'true');
    root.appendChild(this.overview);
    this.status = document.createElement('p');
    this.status.className = 'tl-status';
    this.status.setAttribute('aria-live', 'polite');
    root.appendChild(this.status);
  };

  // Rows top to bottom: the ruler, the old side's tracks, a gap, the new side's tracks.
  Timeline.prototype.index = function () {
    const rows = [];
    let y = RULER_H + 2;
    const sides = [];
    for (const name of ['old', 'new']) {
      const side = this.layout[name];
      const tracks = side.present ? side.tracks : [];
      y += SIDE_HEAD;
      const top = y;
      const byLabel = {};
      tracks.forEach((track, i) => {
        const row = { side: name, track, y, i };
        rows.push(row);
        byLabel[track.label] = row;
        y += TRACK_H;
      });
      sides.push({ name, side, top, bottom: y, byLabel });
      if (name === 'old') y += SIDE_GAP;
    }
    this.rows = rows;
    this.sides = sides;
    this.height = y + PAD;
    // Each change's clips and bands, and the order J/K walk them in.
    const events = new Map();
    const add = (key, item) => {
      if (!events.has(key)) events.set(key, { key, items: [], start: Infinity });
      const entry = events.get(key);
      entry.items.push(item);
      entry.start = Math.min(entry.start, item.start);
    };
    for (const row of rows) {
      for (const clip of row.track.clips) {
        if (clip.event !== null) add(eventKey(row.track.audio, clip.event), { row, clip, start: clip.start });
      }
    }
    for (const band of this.layout.ripples) {
      const audio = !band.tracks.some((t) => t.startsWith('V'));
      band.key = eventKey(audio, band.event);
      add(band.key, { band, start: band.start });
    }
    this.events = events;
    this.order = [...events.values()].sort((a, b) => Number(a.key) - Number(b.key));
  };

  Timeline.prototype.width = function () {
    return Math.max(200, this.root.clientWidth);
  };

  Timeline.prototype.x = function (frame) {
    return GUTTER + (frame - this.view.start) * this.view.scale;
  };

  Timeline.prototype.frameAt = function (x) {
    return this.view.start + (x - GUTTER) / this.view.scale;
  };

  Timeline.prototype.clampView = function () {
    const span = (this.width() - GUTTER) / this.view.scale;
    const minScale = (this.width() - GUTTER) / (this.length * 1.05);
    this.view.scale = Math.min(Math.max(this.view.scale, minScale), 64);
    const spanNow = (this.width() - GUTTER) / this.view.scale;
    this.view.start = Math.min(Math.max(this.view.start, -spanNow * 0.02), this.length - spanNow * 0.5);
    if (span >= this.length) this.view.start = Math.min(this.view.start, 0);
  };

  Timeline.prototype.fit = function () {
    this.view.scale = (this.width() - GUTTER - PAD) / this.length;
    this.view.start = 0;
    this.clampView();
    this.draw();
  };

  // Zoom by `factor` around the frame under `x` (the middle when absent), snapped to frames at
  // the deepest zoom.
  Timeline.prototype.zoomBy = function (factor, x) {
    const at = x === undefined ? GUTTER + (this.width() - GUTTER) / 2 : x;
    const frame = this.frameAt(at);
    this.view.scale *= factor;
    this.clampView();
    this.view.start = frame - (at - GUTTER) / this.view.scale;
    this.clampView();
    this.draw();
  };

  Timeline.prototype.panBy = function (pixels) {
    this.view.start += pixels / this.view.scale;
    this.clampView();
    this.draw();
  };

  // Centres the view on `frame`, zooming in when the change would be hard to see.
  Timeline.prototype.reveal = function (start, end) {
    const span = (this.width() - GUTTER) / this.view.scale;
    if ((end - start) * this.view.scale < 6) {
      this.view.scale = Math.max(this.view.scale, 24 / Math.max(1, end - start));
    }
    const spanNow = (this.width() - GUTTER) / this.view.scale;
    if (start < this.view.start || end > this.view.start + span || spanNow !== span) {
      this.view.start = (start + end) / 2 - spanNow / 2;
    }
    this.clampView();
    this.draw();
  };

  // ---- Drawing -----------------------------------------------------------------------------

  function setSize(canvas, width, height) {
    const ratio = window.devicePixelRatio || 1;
    const w = Math.round(width * ratio);
    const h = Math.round(height * ratio);
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
      canvas.style.width = width + 'px';
      canvas.style.height = height + 'px';
    }
    const ctx = canvas.getContext('2d');
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    return ctx;
  }

  // The first clip of a track (sorted, never overlapping) that ends after `frame`.
  function firstEndingAfter(clips, frame) {
    let lo = 0;
    let hi = clips.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (clips[mid].end <= frame) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // Ruler steps in whole frames: 1, 2, 5, 10 frames, half a second where it is whole frames,
  // then seconds and minutes.
  function rulerStep(fps, scale) {
    const second = Math.max(1, Math.round(fps));
    const steps = [1, 2, 5, 10, ...(second % 2 === 0 ? [second / 2] : []), second, 2 * second,
      5 * second, 10 * second, 30 * second, 60 * second, 120 * second, 300 * second,
      600 * second, 1800 * second, 3600 * second];
    for (const step of steps) if (step * scale >= 90) return step;
    return steps[steps.length - 1];
  }

  Timeline.prototype.draw = function () {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => {
      this.pending = false;
      this.paint();
    });
  };

  Timeline.prototype.paint = function () {
    const first = !this.painted;
    const width = this.width();
    const ctx = setSize(this.canvas, width, this.height);
    const c = this.colors;
    const layout = this.layout;
    const from = this.frameAt(GUTTER);
    const to = this.frameAt(width);
    const selected = this.selected ? this.events.get(this.selected) : null;
    ctx.clearRect(0, 0, width, this.height);
    ctx.fillStyle = c.bg;
    ctx.fillRect(0, 0, width, this.height);
    ctx.font = '11px system-ui, sans-serif';
    ctx.textBaseline = 'middle';

    // Ruler: the sequence's timecode at whole frames.
    const ratio = layout.display_fps / layout.fps;
    const step = rulerStep(layout.fps, this.view.scale);
    ctx.fillStyle = c.band;
    ctx.fillRect(GUTTER, 0, width - GUTTER, RULER_H);
    ctx.strokeStyle = c.border;
    ctx.fillStyle = c.muted;
    ctx.beginPath();
    this.rulerFrames = [];
    for (let f = Math.max(0, Math.floor(from / step) * step); f <= to; f += step) {
      this.rulerFrames.push(f);
      const x = Math.round(this.x(f)) + 0.5;
      ctx.moveTo(x, RULER_H - 7);
      ctx.lineTo(x, RULER_H);
      const tc = timecodeText(layout.start_frame + Math.round(f * ratio), layout.display_fps, layout.drop_frame);
      ctx.fillText(tc, x + 3, RULER_H / 2 - 1);
    }
    ctx.stroke();

    // Track rows, labels in the gutter.
    for (const side of this.sides) {
      ctx.fillStyle = c.muted;
      ctx.font = '600 11px system-ui, sans-serif';
      ctx.fillText(side.name === 'old' ? 'Old' : 'New', 4, side.top - SIDE_HEAD / 2);
      if (side.bottom === side.top) {
        ctx.font = '11px system-ui, sans-serif';
        ctx.fillStyle = c.faint;
        ctx.fillText('not in this save', GUTTER, side.top - SIDE_HEAD / 2);
      }
    }
    ctx.font = '11px system-ui, sans-serif';
    ctx.textAlign = 'right';
    for (const row of this.rows) {
      ctx.fillStyle = c.faint;
      ctx.fillText(row.track.label, GUTTER - 6, row.y + TRACK_H / 2);
    }
    ctx.textAlign = 'left';
    for (const row of this.rows) {
      ctx.fillStyle = c.band;
      ctx.fillRect(GUTTER, row.y + 1, width - GUTTER, TRACK_H - 2);
    }

    // Ripple bands, under the clips: from the edit point on, on the tracks it moved.
    for (const band of layout.ripples) {
      const color = kindColor(this.palette, 'shifted');
      for (const side of this.sides) {
        const start = side.name === 'old' ? band.start : band.start + band.shift;
        const rows = band.tracks.map((t) => side.byLabel[t]).filter(Boolean);
        if (!rows.length) continue;
        const top = Math.min(...rows.map((r) => r.y));
        const bottom = Math.max(...rows.map((r) => r.y)) + TRACK_H;
        const x = Math.max(GUTTER, this.x(start));
        ctx.fillStyle = hexAlpha(color, selected && selected.key === band.key ? 0.32 : 0.16);
        ctx.fillRect(x, top, width - x, bottom - top);
        ctx.fillStyle = color;
        ctx.fillRect(x, top, 2, bottom - top);
      }
    }

    // Clips: muted when nothing happened to them, in their change's colour otherwise. Changed
    // clips and their names go on top, so that a damaged track whose clips overlap still shows
    // what changed.
    for (const changedPass of [false, true]) {
      const textRuns = [];
      for (const row of this.rows) {
        const clips = row.track.clips;
        const y = row.y + 2;
        const h = TRACK_H - 4;
        // Clips narrower than 3 px that touch are drawn as one run: at a whole-cut zoom most
        // of 10 000 clips share their pixels with their neighbours.
        let runFill = null;
        let runX0 = 0;
        let runX1 = 0;
        const flush = () => {
          if (runFill === null) return;
          ctx.fillStyle = runFill;
          ctx.fillRect(runX0, y, runX1 - runX0, h);
          runFill = null;
        };
        for (let i = firstEndingAfter(clips, from); i < clips.length && clips[i].start < to; i++) {
          const clip = clips[i];
          if ((clip.change !== null) !== changedPass) continue;
          const x0 = Math.max(GUTTER, this.x(clip.start));
          const x1 = Math.min(width, this.x(clip.end));
          const fill = kindColor(this.palette, clip.change) || c.clip;
          if (x1 - x0 < 3) {
            const end = x0 + Math.max(1, x1 - x0);
            if (runFill === fill && x0 <= runX1 + 1) {
              runX1 = Math.max(runX1, end);
            } else {
              flush();
              runFill = fill;
              runX0 = x0;
              runX1 = end;
            }
            continue;
          }
          flush();
          ctx.fillStyle = fill;
          ctx.fillRect(x0, y, x1 - x0 - 1, h);
          if (x1 - x0 >= MIN_LABEL_PX) textRuns.push([clip, x0, x1 - x0, y + h / 2]);
        }
        flush();
      }
      ctx.fillStyle = changedPass ? '#fff' : c.muted;
      for (const [clip, x, w, y] of textRuns) {
        ctx.save();
        ctx.beginPath();
        ctx.rect(x + 3, y - 7, w - 6, 14);
        ctx.clip();
        const mark = clip.change === 'added' ? '+ ' : clip.change === 'removed' ? '− ' : '';
        ctx.fillText(mark + (clip.shot || clip.name), x + 4, y + 0.5);
        ctx.restore();
      }
    }

    // Links between a clip's old and new place.
    const oldSide = this.sides[0];
    const newSide = this.sides[1];
    ctx.lineWidth = 1.25;
    for (const link of layout.links) {
      const a = oldSide.byLabel[link.old_track];
      const b = newSide.byLabel[link.new_track];
      if (!a || !b) continue;
      const x0 = this.x(link.old_start);
      const x1 = this.x(link.new_start);
      if (Math.max(x0, x1) < GUTTER || Math.min(x0, x1) > width) continue;
      const audio = link.old_track.startsWith('A');
      const on = selected && selected.key === eventKey(audio, link.event);
      ctx.strokeStyle = on ? c.text : hexAlpha(kindColor(this.palette, 'moved'), 0.8);
      ctx.beginPath();
      ctx.moveTo(x0, a.y + TRACK_H - 2);
      const mid = (oldSide.bottom + newSide.top) / 2;
      ctx.bezierCurveTo(x0, mid, x1, mid, x1, b.y + 2);
      ctx.stroke();
    }

    // Markers as ticks on their side.
    const markerColor = c.muted;
    for (const side of this.sides) {
      if (side.bottom <= side.top) continue;
      for (const marker of side.side.markers) {
        if (marker.frame < from || marker.frame > to) continue;
        const x = Math.round(this.x(marker.frame)) + 0.5;
        ctx.fillStyle = markerColor;
        ctx.beginPath();
        ctx.moveTo(x - 4, side.top - 6);
        ctx.lineTo(x + 4, side.top - 6);
        ctx.lineTo(x, side.top - 1);
        ctx.fill();
        ctx.strokeStyle = c.faint;
        ctx.beginPath();
        ctx.moveTo(x, side.top);
        ctx.lineTo(x, side.bottom);
        ctx.stroke();
      }
    }

    // Ripple labels above everything else.
    ctx.font = '600 11px system-ui, sans-serif';
    for (const band of layout.ripples) {
      const side = newSide.byLabel[band.tracks[0]] ? newSide : oldSide;
      const row = side.byLabel[band.tracks[0]];
      if (!row) continue;
      const x = Math.max(GUTTER, this.x(side === newSide ? band.start + band.shift : band.start)) + 5;
      const text = 'Ripple ' + (band.shift > 0 ? '+' : '−') + Math.abs(band.shift) + ' fr · ' +
        band.shots + (band.shots === 1 ? ' shot' : ' shots') + ' · ' + band.tracks.join(' ');
      const w = ctx.measureText(text).width + 8;
      ctx.fillStyle = c.bg;
      ctx.fillRect(x - 4, side.top - SIDE_HEAD + 1, w, SIDE_HEAD - 2);
      ctx.fillStyle = c.text;
      ctx.fillText(text, x, side.top - SIDE_HEAD / 2);
    }

    // The selected change and the hovered clip, outlined.
    const outline = (row, clip, color, widthPx) => {
      const x0 = this.x(clip.start);
      const x1 = this.x(clip.end);
      ctx.strokeStyle = color;
      ctx.lineWidth = widthPx;
      ctx.strokeRect(x0 - 1, row.y + 0.5, Math.max(2, x1 - x0 + 1), TRACK_H - 1);
    };
    if (selected) {
      for (const item of selected.items) if (item.clip) outline(item.row, item.clip, c.text, 2);
    }
    if (this.hover) outline(this.hover.row, this.hover.clip, c.accent, 1.5);
    if (document.activeElement === this.canvas) {
      ctx.strokeStyle = c.accent;
      ctx.lineWidth = 2;
      ctx.strokeRect(1, 1, width - 2, this.height - 2);
    }
    this.paintOverview(width);
    if (first) {
      this.painted = true;
      // From the layout in hand to the first picture, and from asking for the layouts to it.
      performance.measure('timeline-draw-' + this.number, 'timeline-build-' + this.number);
      performance.measure('timeline-ready-' + this.number, 'timeline-fetch');
      this.root.dataset.drawn = 'true';
    }
    this.root.dispatchEvent(new CustomEvent('timeline-painted'));
  };

  // The whole cut in small: every track of the new side (the old where there is none), changes
  // of both sides on top, and the visible window.
  Timeline.prototype.paintOverview = function (width) {
    const ctx = setSize(this.overview, width, OVERVIEW_H);
    const ratio = window.devicePixelRatio || 1;
    const scale = (width - GUTTER - PAD) / this.length;
    const x = (f) => GUTTER + f * scale;
    // The cut itself changes only with the width and the colours: drawn once into a picture of
    // its own, then copied under the window at each redraw.
    if (!this.overviewPicture || this.overviewPicture.key !== width + this.colors.clip) {
      const picture = document.createElement('canvas');
      picture.width = this.overview.width;
      picture.height = this.overview.height;
      picture.key = width + this.colors.clip;
      const p = picture.getContext('2d');
      p.setTransform(ratio, 0, 0, ratio, 0, 0);
      const c = this.colors;
      p.fillStyle = c.band;
      p.fillRect(0, 0, width, OVERVIEW_H);
      const side = this.layout.new.present ? this.layout.new : this.layout.old;
      const n = Math.max(1, side.tracks.length);
      const h = Math.max(1, (OVERVIEW_H - 6) / n);
      p.fillStyle = c.clip;
      side.tracks.forEach((track, i) => {
        let lastEnd = -Infinity;
        for (const clip of track.clips) {
          const x0 = x(clip.start);
          const x1 = x(clip.end);
          if (x1 <= lastEnd) continue;
          p.fillRect(x0, 3 + i * h, Math.max(1, x1 - x0), Math.max(1, h - 1));
          lastEnd = Math.max(x1, x0 + 1);
        }
      });
      for (const entry of this.order) {
        const item = entry.items[0];
        p.fillStyle = kindColor(this.palette, item.clip ? item.clip.change : 'shifted');
        p.fillRect(x(entry.start) - 1, 0, 2, OVERVIEW_H);
      }
      this.overviewPicture = picture;
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(this.overviewPicture, 0, 0);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    const v0 = x(this.view.start);
    const v1 = x(this.frameAt(this.width()));
    ctx.strokeStyle = this.colors.accent;
    ctx.lineWidth = 2;
    ctx.strokeRect(Math.max(1, v0), 1, Math.max(4, Math.min(width - 1, v1) - Math.max(1, v0)), OVERVIEW_H - 2);
    this.overviewScale = scale;
  };

  // ---- Finding and showing -----------------------------------------------------------------

  Timeline.prototype.hit = function (x, y) {
    if (x < GUTTER) return null;
    const row = this.rows.find((r) => y >= r.y && y < r.y + TRACK_H);
    if (!row) return null;
    const frame = this.frameAt(x);
    const clips = row.track.clips;
    const tolerance = 2 / this.view.scale;
    const i = firstEndingAfter(clips, frame - tolerance);
    if (i < clips.length && clips[i].start <= frame + tolerance) return { row, clip: clips[i] };
    return null;
  };

  Timeline.prototype.describe = function (row, clip) {
    const l = this.layout;
    const tc = (f) => timecodeText(l.start_frame + Math.round(f * l.display_fps / l.fps), l.display_fps, l.drop_frame);
    const what = clip.change ? clip.change.replace(/_/g, ' ') + ' · event ' + clip.event : 'unchanged';
    return (row.side === 'old' ? 'Old ' : 'New ') + row.track.label + ' · ' + clip.name +
      (clip.shot && clip.shot !== clip.name ? ' (' + clip.shot + ')' : '') + ' · ' + tc(clip.start) +
      '–' + tc(clip.end) + ' · ' + what;
  };

  // The card of a change: a shot's card, or a ripple's.
  function cardOf(key) {
    return document.querySelector('.change[data-event="' + key + '"], details.ripple[data-event="' + key + '"]');
  }

  function markCard(key) {
    for (const old of document.querySelectorAll('.change.tl-current, .ripple.tl-current')) {
      old.classList.remove('tl-current');
    }
    const card = key ? cardOf(key) : null;
    if (card) card.classList.add('tl-current');
    return card;
  }

  function openCard(card) {
    card.scrollIntoView({ block: 'center', behavior: 'smooth' });
  }

  Timeline.prototype.select = function (key, { reveal = true } = {}) {
    for (const other of timelines) {
      if (other !== this && other.selected) {
        other.selected = null;
        other.draw();
      }
    }
    this.selected = key;
    const entry = key ? this.events.get(key) : null;
    if (entry && reveal) {
      const ends = entry.items.map((it) => (it.clip ? it.clip.end : it.band.start + 1));
      this.reveal(entry.start, Math.max(...ends));
    } else {
      this.draw();
    }
    markCard(key);
    if (entry) {
      const item = entry.items[0];
      this.status.textContent = item.clip
        ? this.describe(item.row, item.clip)
        : 'Ripple · event ' + item.band.event + ' · ' + item.band.shots + ' shots shifted ' +
          item.band.shift + ' fr on ' + item.band.tracks.join(', ');
    }
  };

  // Where a change's clip is drawn, in viewport pixels (the new side's when it has one there):
  // for tools and tests that look at the picture.
  Timeline.prototype.boxOf = function (key, side = 'new') {
    const entry = this.events.get(key);
    if (!entry) return null;
    const items = entry.items.filter((it) => it.clip);
    const item = items.find((it) => it.row.side === side) || items[0];
    if (!item) return null;
    const r = this.canvas.getBoundingClientRect();
    const x0 = Math.max(GUTTER, this.x(item.clip.start));
    const x1 = Math.min(this.width(), this.x(item.clip.end));
    return { x: r.left + x0, y: r.top + item.row.y + 2, width: x1 - x0, height: TRACK_H - 4,
      side: item.row.side, change: item.clip.change };
  };

  // The frames in view.
  Timeline.prototype.visible = function () {
    return { start: this.frameAt(GUTTER), end: this.frameAt(this.width()) };
  };

  Timeline.prototype.step = function (direction) {
    if (!this.order.length) return;
    const at = this.order.findIndex((e) => e.key === this.selected);
    const next = at < 0 ? (direction > 0 ? 0 : this.order.length - 1)
      : Math.min(this.order.length - 1, Math.max(0, at + direction));
    this.select(this.order[next].key);
  };

  // ---- Input -------------------------------------------------------------------------------

  Timeline.prototype.listen = function () {
    const canvas = this.canvas;
    const local = (e) => {
      const r = canvas.getBoundingClientRect();
      return [e.clientX - r.left, e.clientY - r.top];
    };
    let drag = null;
    const pointers = new Map();
    canvas.addEventListener('pointerdown', (e) => {
      canvas.focus();
      pointers.set(e.pointerId, local(e));
      drag = { x: local(e)[0], moved: 0 };
      canvas.setPointerCapture(e.pointerId);
    });
    canvas.addEventListener('pointermove', (e) => {
      const [x, y] = local(e);
      if (pointers.size === 2 && pointers.has(e.pointerId)) {
        // Pinch on a touch screen: the change of distance between the two fingers.
        const [a, b] = [...pointers.values()];
        const before = Math.abs(a[0] - b[0]);
        pointers.set(e.pointerId, [x, y]);
        const [c2, d2] = [...pointers.values()];
        const after = Math.abs(c2[0] - d2[0]);
        if (before > 10 && after > 10) this.zoomBy(after / before, (c2[0] + d2[0]) / 2);
        drag = null;
        return;
      }
      if (drag) {
        const dx = x - drag.x;
        drag.moved += Math.abs(dx);
        drag.x = x;
        if (drag.moved > 3) this.panBy(-dx);
      }
      const hit = drag && drag.moved > 3 ? null : this.hit(x, y);
      const changed = (hit && hit.clip) !== (this.hover && this.hover.clip);
      this.hover = hit;
      if (hit) {
        this.tip.textContent = this.describe(hit.row, hit.clip);
        this.tip.hidden = false;
        const left = Math.min(x + 12, this.width() - this.tip.offsetWidth - 4);
        this.tip.style.transform = 'translate(' + Math.max(0, left) + 'px,' + (y + 14) + 'px)';
      } else {
        this.tip.hidden = true;
      }
      canvas.style.cursor = hit ? 'pointer' : drag ? 'grabbing' : 'grab';
      if (changed) this.draw();
    });
    const end = (e) => {
      pointers.delete(e.pointerId);
      if (!drag) return;
      const click = drag.moved <= 3;
      drag = null;
      if (!click || e.type !== 'pointerup') return;
      const [x, y] = local(e);
      const hit = this.hit(x, y);
      if (hit && hit.clip.event !== null) {
        const key = eventKey(hit.row.track.audio, hit.clip.event);
        this.select(key, { reveal: false });
        const card = cardOf(key);
        if (card) openCard(card);
      }
    };
    canvas.addEventListener('pointerup', end);
    canvas.addEventListener('pointercancel', end);
    canvas.addEventListener('pointerleave', () => {
      this.tip.hidden = true;
      if (this.hover) {
        this.hover = null;
        this.draw();
      }
    });
    canvas.addEventListener('wheel', (e) => {
      const [x] = local(e);
      const sideways = Math.abs(e.deltaX) > Math.abs(e.deltaY) || e.shiftKey;
      if (sideways) {
        e.preventDefault();
        this.panBy(e.shiftKey && !e.deltaX ? e.deltaY : e.deltaX);
      } else if (e.ctrlKey || e.metaKey || document.activeElement === canvas) {
        // Ctrl+wheel, a trackpad pinch (which arrives as Ctrl+wheel), or the wheel once the
        // timeline has focus; otherwise the wheel scrolls the page.
        e.preventDefault();
        this.zoomBy(Math.exp(-e.deltaY * (e.ctrlKey ? 0.01 : 0.002)), x);
      }
    }, { passive: false });
    canvas.addEventListener('focus', () => this.draw());
    canvas.addEventListener('blur', () => this.draw());
    canvas.addEventListener('keydown', (e) => {
      const page = (this.width() - GUTTER) * 0.2;
      let done = true;
      // Shift: the window keeps Alt+←/→ for Back and Forward before the page sees them; a
      // browser passes Alt on, and it steps there too.
      if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && (e.shiftKey || e.altKey)) {
        this.step(e.key === 'ArrowRight' ? 1 : -1);
      } else if (e.key === 'ArrowLeft') this.panBy(-page);
      else if (e.key === 'ArrowRight') this.panBy(page);
      else if (e.key === 'j' || e.key === 'J') this.step(-1);
      else if (e.key === 'k' || e.key === 'K') this.step(1);
      else if (e.key === '+' || e.key === '=') this.zoomBy(1.6);
      else if (e.key === '-' || e.key === '_') this.zoomBy(1 / 1.6);
      else if (e.key === '0' || e.key === 'f' || e.key === 'F') this.fit();
      else if (e.key === 'Home') this.panBy(-Infinity);
      else if (e.key === 'End') this.panBy(Infinity);
      else if (e.key === 'Enter' && this.selected) {
        // The card takes the focus, so that the keyboard goes on from there (Enter on it comes
        // back to its clips).
        const card = cardOf(this.selected);
        if (card) {
          openCard(card);
          (card.matches('details') ? card.querySelector('summary') : card).focus({ preventScroll: true });
        }
      } else if (e.key === 'Escape') this.select(null, { reveal: false });
      else done = false;
      if (done) e.preventDefault();
    });
    // The overview: a click or drag centres the view there.
    const moveTo = (e) => {
      const r = this.overview.getBoundingClientRect();
      const frame = (e.clientX - r.left - GUTTER) / this.overviewScale;
      const span = (this.width() - GUTTER) / this.view.scale;
      this.view.start = frame - span / 2;
      this.clampView();
      this.draw();
    };
    this.overview.addEventListener('pointerdown', (e) => {
      this.overview.setPointerCapture(e.pointerId);
      moveTo(e);
      const move = (m) => moveTo(m);
      this.overview.addEventListener('pointermove', move);
      this.overview.addEventListener('pointerup', () => this.overview.removeEventListener('pointermove', move), { once: true });
    });
  };

  // ---- The page ----------------------------------------------------------------------------

  // A click on a card shows its clips in the timeline of its sequence; so does Enter on a card
  // that has the focus (a ripple's summary clicks on Enter by itself).
  function listenToCards() {
    const show = (card) => {
      const key = card.dataset.event;
      const timeline = timelines.find((t) => t.events.has(key));
      if (!timeline) return;
      timeline.select(key);
      timeline.root.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
    };
    document.addEventListener('click', (e) => {
      if (e.target.closest('a, button, select, input, .tl-frame')) return;
      const card = e.target.closest('.change[data-event], details.ripple[data-event]');
      if (card) show(card);
    });
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && e.target.matches('.change[data-event]')) {
        e.preventDefault();
        show(e.target);
      }
    });
  }

  async function start() {
    const section = document.getElementById('timelines');
    if (!section) return;
    const base = section.dataset.timelineUrl;
    const note = section.querySelector('.tl-note');
    try {
      performance.mark('timeline-fetch');
      const listing = await (await fetch(base)).json();
      const wanted = listing.sequences.filter((s) => s.changes > 0);
      if (!wanted.length) {
        if (note) note.textContent = 'No clip changed on any timeline.';
        return;
      }
      const layouts = await Promise.all(wanted.map(async (s) =>
        (await fetch(base + '?sequence=' + s.position)).json()));
      if (note) note.remove();
      layouts.forEach((layout, n) => {
        const root = document.createElement('div');
        root.className = 'tl-sequence';
        section.appendChild(root);
        timelines.push(new Timeline(root, layout, layout.palette, n));
      });
      listenToCards();
      section.dataset.ready = 'true';
    } catch (err) {
      if (note) note.textContent = 'The timelines could not be loaded: ' + err.message;
    }
  }

  let resizeTimer = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => timelines.forEach((t) => { t.clampView(); t.draw(); }), 60);
  });
  window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    for (const t of timelines) {
      t.colors = cssColors();
      t.draw();
    }
  });

  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start);
})();
