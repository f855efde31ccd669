// The history slider (templates/history_slider.html): the slider and the list of saves move
// together; letting go of the slider, a key step on it, or a choice in the list opens that
// save's comparison with the latest. On a comparison the step replaces the address (Back goes
// to where the stepping began); the control used keeps the focus on the page it opens, so the
// keyboard can go on stepping. Turnover marks are placed along the rail. Plain JavaScript.
(function () {
  'use strict';

  const FOCUS_KEY = 'reelvane.history-focus';
  const slider = document.getElementById('history-slider');
  const pick = document.getElementById('history-pick');
  if (!slider || !pick) return;
  const open = document.getElementById('history-open');
  const onComparison = location.pathname.startsWith('/diff-snapshots/');

  const max = Number(slider.max);
  for (const mark of document.querySelectorAll('.history-mark')) {
    mark.style.left = mark.dataset.percent + '%';
  }

  function describe() {
    const option = pick.options[pick.selectedIndex];
    if (!option) return;
    const turnover = option.dataset.turnover ? ', turnover ' + option.dataset.turnover : '';
    slider.setAttribute('aria-valuetext', option.textContent.split(' · ')[0] + turnover);
    if (open) open.href = option.value;
  }

  function go(control) {
    const option = pick.options[pick.selectedIndex];
    // The save compared now needs no new page.
    if (!option || option.dataset.current) return;
    try {
      sessionStorage.setItem(FOCUS_KEY, control);
    } catch (e) {
      // Storage refused (a private window): the page opens without the focus carried over.
    }
    if (onComparison) location.replace(option.value); else location.assign(option.value);
  }

  slider.addEventListener('input', () => {
    pick.selectedIndex = Math.max(0, Math.min(max, Number(slider.value)));
    describe();
  });
  slider.addEventListener('change', () => go('slider'));
  pick.addEventListener('change', () => {
    slider.value = String(pick.selectedIndex);
    describe();
    go('pick');
  });
  describe();

  let carried = null;
  try {
    carried = sessionStorage.getItem(FOCUS_KEY);
    sessionStorage.removeItem(FOCUS_KEY);
  } catch (e) {
    carried = null;
  }
  if (carried === 'slider') slider.focus({ preventScroll: false });
  if (carried === 'pick') pick.focus();
})();
