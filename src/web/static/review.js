// Sign-off of a report's changes: pick cards with their boxes, choose a status and a note, and
// apply them to each picked card ("POST /api/changes/<id>/review"); the page then reloads so
// its counts, filters and exports show the new state.
(function () {
  'use strict';
  const bar = document.getElementById('reviewbar');
  if (!bar) return;
  const picked = document.getElementById('review-picked');
  const message = document.getElementById('review-message');
  const apply = bar.querySelector('button[type="submit"]');
  const boxes = () => [...document.querySelectorAll('input.review-select')];
  const chosen = () => boxes().filter((box) => box.checked);

  function update() {
    const n = chosen().length;
    picked.textContent = n === 0 ? 'None selected' : n === 1 ? '1 selected' : n + ' selected';
    apply.disabled = n === 0;
  }

  document.addEventListener('change', (event) => {
    if (event.target.matches('input.review-select')) update();
  });
  // A box inside a ripple's summary must not open or close the ripple.
  document.addEventListener('click', (event) => {
    if (event.target.closest('summary .review-pick')) event.stopPropagation();
  }, true);
  bar.querySelector('[data-action="select-all"]').addEventListener('click', () => {
    const all = boxes();
    const every = all.every((box) => box.checked);
    for (const box of all) box.checked = !every;
    update();
  });

  bar.addEventListener('submit', async (event) => {
    event.preventDefault();
    const body = JSON.stringify({
      status: bar.elements.status.value,
      note: bar.elements.note.value,
    });
    apply.disabled = true;
    message.textContent = 'Saving…';
    for (const box of chosen()) {
      const response = await fetch('/api/changes/' + encodeURIComponent(box.value) + '/review', {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body,
      });
      if (!response.ok) {
        let reason = 'HTTP ' + response.status;
        try {
          reason = (await response.json()).error || reason;
        } catch (e) {
          // the answer was no JSON; the status says enough
        }
        message.textContent = 'Not saved: ' + reason;
        update();
        return;
      }
    }
    window.location.reload();
  });
  update();
})();
