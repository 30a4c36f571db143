/* The agent's overlay in an agent tab: a visible cursor that glides to where
   the agent acts, a press and release animation, a speech bubble that shows
   the agent's words one at a time, and a probe that tells where the
   scrollable surfaces under a point stand.

   It runs in every document of the tab, sometimes more than once (after a
   reconnect the tab receives it again), and builds nothing until a hook is
   called. Everything it adds sits under one layer element marked
   data-corvane="overlay" (so the settle wait can tell the agent's own motion
   from the page's), takes no pointer events and is fixed-positioned at zero
   size, so the page's layout and hit testing never change. Text is only
   ever set as text, never parsed as markup.

   Hooks on window:
     __corvaneCursor(x, y)        glide to (x, y) in CSS px; true when it moved
     __corvaneCursorPlace(x, y)   jump to (x, y); (null, null) parks the cursor
     __corvaneCursorHide()        take the cursor and the bubble off the page
     __corvaneCursorDown()        pressed look
     __corvaneCursorUp()          release ripple
     __corvaneSay(text)           show text in the bubble, a word at a time
     __corvaneScrollProbe(x, y)   [innerX, innerY, pageX, pageY]            */
(function () {
  'use strict';

  if (typeof window.__corvaneCursor === 'function' && window.__corvaneOverlayReady === true) return;

  var HTML_NS = 'http://www.w3.org/1999/xhtml';
  var SVG_NS = 'http://www.w3.org/2000/svg';
  var MARK = 'overlay';
  var CSS = typeof CORVANE_CSS === 'string' ? CORVANE_CSS : '';
  var GRADIENT_ID = 'corvane-pointer-fill-' + Math.random().toString(36).slice(2, 10);
  var MAX_SAY = 480;           // characters shown in the bubble
  var BUBBLE_GAP_X = 16;       // bubble offset from the cursor tip
  var BUBBLE_GAP_Y = 20;
  var EDGE = 8;                // keep this far from the viewport edges

  var layer = null;
  var cursor = null;
  var bubble = null;
  var bubbleText = null;
  var sheet = null;
  var styleEl = null;

  // The cursor's state survives a rebuilt layer (a page that wipes the DOM).
  var pos = { x: 0, y: 0 };
  var placed = false;   // pos holds a real point
  var shown = false;
  var bubbleShown = false;
  var bubbleTimer = 0;
  var releaseTimer = 0;
  var arriveTimer = 0;

  // What keeps the overlay out of the page's layout and hit testing is also
  // set inline with priority, so it holds while the style sheet is away (a
  // page that replaces document.adoptedStyleSheets or drops the style
  // element) and against page rules that would win over the sheet.
  var LAYER_STYLE = [
    ['position', 'fixed'], ['top', '0'], ['left', '0'], ['width', '0'], ['height', '0'],
    ['margin', '0'], ['padding', '0'], ['border', '0'], ['overflow', 'visible'],
    ['display', 'block'], ['z-index', '2147483647']
  ];

  function mark(el) {
    el.setAttribute('data-corvane', MARK);
    el.style.setProperty('pointer-events', 'none', 'important');
    return el;
  }

  function make(tag) {
    return mark(document.createElementNS(HTML_NS, tag));
  }

  function makeSvg(tag, attrs) {
    var el = mark(document.createElementNS(SVG_NS, tag));
    for (var k in attrs) if (Object.prototype.hasOwnProperty.call(attrs, k)) el.setAttribute(k, attrs[k]);
    return el;
  }

  function finite(v) {
    return typeof v === 'number' && isFinite(v);
  }

  // The style sheet goes in as a constructed sheet where the browser has
  // them: pages whose content security policy forbids inline styles still
  // show the overlay. Pages that replace adoptedStyleSheets get it back on
  // the next hook call.
  function attachStyles() {
    if (!CSS) return;
    try {
      if (!sheet && typeof CSSStyleSheet === 'function' && 'adoptedStyleSheets' in document) {
        sheet = new CSSStyleSheet();
        sheet.replaceSync(CSS);
      }
      if (sheet) {
        var list = document.adoptedStyleSheets;
        if (list.indexOf(sheet) < 0) document.adoptedStyleSheets = Array.prototype.concat.call([], list, [sheet]);
        return;
      }
    } catch (e) {
      sheet = null;
    }
    if (!styleEl) {
      styleEl = make('style');
      styleEl.textContent = CSS;
    }
    if (layer && styleEl.parentNode !== layer) layer.insertBefore(styleEl, layer.firstChild);
  }

  function buildPointer() {
    var holder = make('corvane-pointer');
    var svg = makeSvg('svg', { viewBox: '0 0 26 30', width: '26', height: '30', 'aria-hidden': 'true', focusable: 'false' });
    var defs = makeSvg('defs', {});
    var grad = makeSvg('linearGradient', { id: GRADIENT_ID, x1: '0', y1: '0', x2: '1', y2: '1' });
    var s1 = makeSvg('stop', { offset: '0' });
    var s2 = makeSvg('stop', { offset: '1' });
    s1.style.stopColor = '#8b5cf6';
    s2.style.stopColor = '#38bdf8';
    grad.appendChild(s1);
    grad.appendChild(s2);
    defs.appendChild(grad);
    svg.appendChild(defs);
    // The arrow, its tip at (3, 2) of the box.
    var arrow = makeSvg('path', {
      d: 'M3 2 L3 23.2 L8.6 18.1 L12.4 26.6 L16.3 24.9 L12.6 16.6 L20 16.6 Z'
    });
    arrow.style.fill = 'url(#' + GRADIENT_ID + ')';
    arrow.style.stroke = '#ffffff';
    arrow.style.strokeWidth = '1.6';
    arrow.style.strokeLinejoin = 'round';
    arrow.style.paintOrder = 'stroke fill';
    svg.appendChild(arrow);
    // A highlight along the left edge gives the arrow some depth.
    var shine = makeSvg('path', { d: 'M4.6 5.6 L4.6 19.4 L7.7 16.6' });
    shine.style.fill = 'none';
    shine.style.stroke = 'rgba(255,255,255,0.45)';
    shine.style.strokeWidth = '1';
    shine.style.strokeLinecap = 'round';
    svg.appendChild(shine);
    holder.appendChild(svg);
    return holder;
  }

  // Returns the layer, building or re-attaching it when needed; null when the
  // document has nowhere to put it.
  function ensure() {
    var root = document.documentElement;
    if (!root) return null;
    if (!layer || layer.ownerDocument !== document) {
      layer = make('corvane-overlay');
      for (var i = 0; i < LAYER_STYLE.length; i++) layer.style.setProperty(LAYER_STYLE[i][0], LAYER_STYLE[i][1], 'important');
      layer.setAttribute('aria-hidden', 'true');
      cursor = make('corvane-cursor');
      cursor.appendChild(make('corvane-halo'));
      cursor.appendChild(make('corvane-ripple'));
      cursor.appendChild(buildPointer());
      bubble = make('corvane-bubble');
      bubble.setAttribute('role', 'presentation');
      bubbleText = make('corvane-bubble-text');
      bubble.appendChild(bubbleText);
      layer.appendChild(cursor);
      layer.appendChild(bubble);
      styleEl = null;
    }
    if (!layer.isConnected) {
      root.appendChild(layer);
      if (shown) {
        jump(pos.x, pos.y);
        cursor.setAttribute('data-shown', '');
      }
    }
    attachStyles();
    return layer;
  }

  function setTransform(el, x, y) {
    el.style.transform = 'translate3d(' + x + 'px,' + y + 'px,0)';
  }

  // Where the bubble goes for a cursor at (x, y): below and to the right of
  // the tip, flipped to the other side near the right or bottom edge, and
  // docked in the lower right corner while the cursor is off the page.
  function bubbleSpot(x, y) {
    var vw = window.innerWidth || document.documentElement.clientWidth || 0;
    var vh = window.innerHeight || document.documentElement.clientHeight || 0;
    var w = bubble.offsetWidth || 0;
    var h = bubble.offsetHeight || 0;
    if (!shown || !placed) {
      bubble.removeAttribute('data-flip-x');
      return { x: Math.max(EDGE, vw - w - 24), y: Math.max(EDGE, vh - h - 24) };
    }
    var bx = x + BUBBLE_GAP_X;
    var by = y + BUBBLE_GAP_Y;
    var flip = bx + w > vw - EDGE && x - BUBBLE_GAP_X - w >= EDGE;
    if (flip) bx = x - BUBBLE_GAP_X - w;
    if (by + h > vh - EDGE) by = Math.max(EDGE, y - BUBBLE_GAP_Y - h + 6);
    bx = Math.max(EDGE, Math.min(bx, vw - w - EDGE));
    if (flip) bubble.setAttribute('data-flip-x', '');
    else bubble.removeAttribute('data-flip-x');
    return { x: bx, y: by };
  }

  function moveBubble() {
    if (!bubbleShown) return;
    var spot = bubbleSpot(pos.x, pos.y);
    setTransform(bubble, spot.x, spot.y);
  }

  // Moves without a glide: the next frame's transitions start from here.
  function jump(x, y) {
    layer.setAttribute('data-placing', '');
    setTransform(cursor, x, y);
    if (bubbleShown) moveBubble();
    void cursor.offsetWidth;  // commit the position before transitions return
    layer.removeAttribute('data-placing');
  }

  function glideTime(dx, dy) {
    var d = Math.sqrt(dx * dx + dy * dy);
    return Math.round(Math.min(520, Math.max(240, 200 + d * 0.35)));
  }

  function show() {
    shown = true;
    cursor.setAttribute('data-shown', '');
  }

  function hide() {
    shown = false;
    cursor.removeAttribute('data-shown');
    cursor.removeAttribute('data-pressed');
  }

  function arrive() {
    cursor.setAttribute('data-arriving', '');
    clearTimeout(arriveTimer);
    arriveTimer = setTimeout(function () { cursor.removeAttribute('data-arriving'); }, 420);
  }

  window.__corvaneCursor = function (x, y) {
    try {
      if (!finite(x) || !finite(y) || !ensure()) return false;
      var wasShown = shown;
      if (!placed) {
        // First appearance: pop in where the agent is about to act.
        pos.x = x;
        pos.y = y;
        placed = true;
        jump(x, y);
        show();
        arrive();
        moveBubble();
        return true;
      }
      var dx = x - pos.x;
      var dy = y - pos.y;
      var moved = Math.abs(dx) >= 0.5 || Math.abs(dy) >= 0.5;
      if (!wasShown) {
        // Reappear where it was parked, then glide on.
        jump(pos.x, pos.y);
        show();
      }
      if (!moved) {
        moveBubble();
        return !wasShown;
      }
      layer.style.setProperty('--corvane-glide', glideTime(dx, dy) + 'ms');
      pos.x = x;
      pos.y = y;
      if (!wasShown) void cursor.offsetWidth;
      setTransform(cursor, x, y);
      moveBubble();
      return true;
    } catch (e) {
      return false;
    }
  };

  window.__corvaneCursorPlace = function (x, y) {
    try {
      if (!finite(x) || !finite(y)) {
        // Parked: out of sight until the agent acts again.
        if (layer) hide();
        if (bubbleShown && layer) moveBubble();
        return;
      }
      if (!ensure()) return;
      pos.x = x;
      pos.y = y;
      placed = true;
      jump(x, y);
      show();
      moveBubble();
    } catch (e) { /* the cursor is decoration */ }
  };

  window.__corvaneCursorHide = function () {
    try {
      if (!layer) return;
      hide();
      hideBubble();
    } catch (e) { /* decoration */ }
  };

  window.__corvaneCursorDown = function () {
    try {
      if (!layer || !shown) return;
      clearTimeout(releaseTimer);
      cursor.removeAttribute('data-released');
      cursor.setAttribute('data-pressed', '');
    } catch (e) { /* decoration */ }
  };

  window.__corvaneCursorUp = function () {
    try {
      if (!layer || !cursor.hasAttribute('data-pressed')) return;
      cursor.removeAttribute('data-pressed');
      void cursor.offsetWidth;  // restart the release animation
      cursor.setAttribute('data-released', '');
      clearTimeout(releaseTimer);
      releaseTimer = setTimeout(function () { cursor.removeAttribute('data-released'); }, 560);
    } catch (e) { /* decoration */ }
  };

  function hideBubble() {
    bubbleShown = false;
    clearTimeout(bubbleTimer);
    if (bubble) bubble.removeAttribute('data-shown');
  }

  function clip(text) {
    var chars = Array.from(text);
    if (chars.length <= MAX_SAY) return text;
    return chars.slice(0, MAX_SAY - 1).join('').replace(/\s+$/, '') + '\u2026';
  }

  window.__corvaneSay = function (text) {
    try {
      if (text === null || text === undefined || !ensure()) return;
      text = clip(String(text));
      while (bubbleText.firstChild) bubbleText.removeChild(bubbleText.firstChild);
      // Words fade in one after another; the white space between them is
      // kept as it came, so line breaks show and the text reads back whole.
      var parts = text.split(/(\s+)/);
      var words = 0;
      for (var i = 0; i < parts.length; i++) if (parts[i] && !/^\s+$/.test(parts[i])) words++;
      var step = words ? Math.max(35, Math.min(110, Math.floor(2600 / words))) : 0;
      var n = 0;
      for (var j = 0; j < parts.length; j++) {
        var part = parts[j];
        if (!part) continue;
        if (/^\s+$/.test(part)) {
          bubbleText.appendChild(document.createTextNode(part));
          continue;
        }
        var w = make('corvane-word');
        w.textContent = part;
        w.style.setProperty('--corvane-delay', n * step + 'ms');
        bubbleText.appendChild(w);
        n++;
      }
      if (!text.trim()) {
        hideBubble();
        return;
      }
      var wasShown = bubbleShown;
      bubbleShown = true;
      if (!wasShown) {
        layer.setAttribute('data-placing', '');
        moveBubble();
        void bubble.offsetWidth;
        layer.removeAttribute('data-placing');
      } else {
        moveBubble();
      }
      bubble.setAttribute('data-shown', '');
      // Long enough to read: the reveal, then about 55 ms a character.
      var linger = n * step + Math.min(14000, Math.max(2800, text.length * 55));
      clearTimeout(bubbleTimer);
      bubbleTimer = setTimeout(hideBubble, linger);
    } catch (e) { /* commentary must not break the page */ }
  };

  // --------------------------------------------------------------- probe

  var SCROLLING = { auto: 1, scroll: 1, overlay: 1 };

  function scrolls(el, view) {
    var st = view.getComputedStyle(el);
    if (!st) return false;
    var sx = SCROLLING[st.overflowX] && el.scrollWidth > el.clientWidth + 1;
    var sy = SCROLLING[st.overflowY] && el.scrollHeight > el.clientHeight + 1;
    return !!(sx || sy);
  }

  function parentAcross(n) {
    if (n.parentElement) return n.parentElement;
    var p = n.parentNode;
    return p && p.host ? p.host : null;  // out of a shadow root
  }

  // The deepest element at (x, y) of a document, through open shadow roots.
  function deepest(doc, x, y) {
    var el = doc.elementFromPoint(x, y);
    for (var i = 0; el && el.shadowRoot && i < 32; i++) {
      var inner = el.shadowRoot.elementFromPoint(x, y);
      if (!inner || inner === el) break;
      el = inner;
    }
    return el;
  }

  // innerX/innerY add up the offsets of every scroll container under the
  // point, frames of this origin included, below the page itself; -1, -1
  // when there is none. pageX/pageY are the page's own offsets. A wheel turn
  // over the point moves at least one of the four when anything moves.
  window.__corvaneScrollProbe = function (x, y) {
    var pageX = Math.round(window.scrollX || window.pageXOffset || 0);
    var pageY = Math.round(window.scrollY || window.pageYOffset || 0);
    var innerX = 0;
    var innerY = 0;
    var found = false;
    try {
      if (!finite(x) || !finite(y)) return [-1, -1, pageX, pageY];
      var doc = document;
      var view = window;
      var px = x;
      var py = y;
      for (var depth = 0; depth < 8; depth++) {
        var el = deepest(doc, px, py);
        if (!el) break;
        var top = doc.scrollingElement || doc.documentElement;
        for (var n = el, k = 0; n && k < 4096; n = parentAcross(n), k++) {
          if (n === top || n === doc.documentElement) break;
          if (scrolls(n, view)) {
            innerX += n.scrollLeft;
            innerY += n.scrollTop;
            found = true;
          }
        }
        var tag = el.tagName;
        if (tag !== 'IFRAME' && tag !== 'FRAME') break;
        var inner;
        try {
          inner = el.contentDocument;
        } catch (e) {
          inner = null;
        }
        if (!inner || !inner.defaultView) break;  // another origin: its inside is not ours to read
        var r = el.getBoundingClientRect();
        var cs = view.getComputedStyle(el);
        px = px - r.left - el.clientLeft - (parseFloat(cs.paddingLeft) || 0);
        py = py - r.top - el.clientTop - (parseFloat(cs.paddingTop) || 0);
        view = inner.defaultView;
        innerX += view.scrollX || 0;
        innerY += view.scrollY || 0;
        found = true;
        doc = inner;
      }
    } catch (e) {
      // A page that breaks the walk still gets the offsets read so far.
    }
    if (!found) return [-1, -1, pageX, pageY];
    return [Math.round(innerX), Math.round(innerY), pageX, pageY];
  };

  // Keeps the cursor in the viewport's frame when the window changes size.
  window.addEventListener('resize', function () {
    try {
      if (layer && bubbleShown) moveBubble();
    } catch (e) { /* decoration */ }
  }, { passive: true });

  window.__corvaneOverlayReady = true;
})();
