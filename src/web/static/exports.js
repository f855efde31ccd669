// Report page exports: each download carries the page's current filters (the query string the
// page keeps them in), and "Print / Save as PDF" opens the print dialog (in the application's
// window the same dialog offers saving as PDF).
(function () {
  'use strict';
  const bar = document.querySelector('.exportbar');
  if (!bar) return;
  bar.addEventListener('click', (event) => {
    const link = event.target.closest('a[data-export]');
    if (link) {
      const filters = new URLSearchParams(window.location.search);
      if ([...filters.keys()].length === 0) return;
      const url = new URL(link.href, window.location.href);
      for (const [key, value] of filters) {
        if (!url.searchParams.has(key)) url.searchParams.append(key, value);
      }
      link.href = url.pathname + url.search;
      return;
    }
    if (event.target.closest('[data-action="print"]')) window.print();
  });
})();
