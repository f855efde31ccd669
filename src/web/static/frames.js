// The report page's frame viewer: a click (or Enter) on a card's before/after frames opens them
// large, old beside new, in a dialog; ←/→ go to the previous/next card with frames, Escape
// closes. The frames come from the thumbnail route at its large size. Plain JavaScript.
(function () {
  'use strict';

  let dialog = null;
  let current = null;

  function cards() {
    return [...document.querySelectorAll('.change .frames')].map((f) => f.closest('.change'));
  }

  function build() {
    dialog = document.createElement('dialog');
    dialog.className = 'frameview';
    dialog.setAttribute('aria-label', 'Frames before and after');
    const head = document.createElement('div');
    head.className = 'frameview-head';
    const title = document.createElement('h2');
    head.appendChild(title);
    const nav = document.createElement('div');
    nav.className = 'frameview-nav';
    const button = (text, label, action) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'button small';
      b.textContent = text;
      b.setAttribute('aria-label', label);
      b.addEventListener('click', action);
      nav.appendChild(b);
    };
    button('‹', 'Previous change with frames (←)', () => step(-1));
    button('›', 'Next change with frames (→)', () => step(1));
    button('Close', 'Close (Escape)', () => dialog.close());
    head.appendChild(nav);
    dialog.appendChild(head);
    const grid = document.createElement('div');
    grid.className = 'frameview-grid';
    dialog.appendChild(grid);
    dialog.addEventListener('keydown', (e) => {
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
        e.preventDefault();
        step(e.key === 'ArrowRight' ? 1 : -1);
      }
    });
    dialog.addEventListener('click', (e) => { if (e.target === dialog) dialog.close(); });
    document.body.appendChild(dialog);
  }

  function show(card) {
    if (!dialog) build();
    current = card;
    const type = card.querySelector('.ctype');
    const clip = card.querySelector('.clip');
    dialog.querySelector('h2').textContent = (card.dataset.event ? card.dataset.event + ' · ' : '') +
      (type ? type.textContent.trim() + ' · ' : '') + (clip ? clip.textContent : '');
    const grid = dialog.querySelector('.frameview-grid');
    grid.replaceChildren();
    for (const figure of card.querySelectorAll('.frames .frame')) {
      const img = figure.querySelector('img');
      const big = document.createElement('figure');
      let picture;
      if (img) {
        picture = document.createElement('img');
        picture.src = img.getAttribute('src') + '&size=large';
        picture.alt = img.alt;
        picture.width = 480;
        picture.height = 270;
        picture.addEventListener('error', () => big.classList.add('is-broken'));
      } else {
        // No frame to show (an old source nobody recorded): the card's words, large.
        picture = document.createElement('div');
        picture.className = 'frameview-note';
        picture.textContent = figure.querySelector('.is-note').textContent;
      }
      const caption = document.createElement('figcaption');
      caption.textContent = figure.querySelector('figcaption').textContent;
      big.append(picture, caption);
      grid.appendChild(big);
    }
    if (!dialog.open) dialog.showModal();
  }

  function step(direction) {
    const all = cards();
    const at = all.indexOf(current);
    const next = all[at + direction];
    if (next) {
      show(next);
      next.scrollIntoView({ block: 'nearest' });
    }
  }

  document.addEventListener('click', (e) => {
    const frames = e.target.closest('.change .frames');
    if (frames) show(frames.closest('.change'));
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    const frames = e.target.closest && e.target.closest('.change .frames');
    if (!frames) return;
    e.preventDefault();
    show(frames.closest('.change'));
  });
})();
