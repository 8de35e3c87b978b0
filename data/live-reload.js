// mivo live reload. In a page (added by the server as it sends HTML): tells
// the hub which files the page shows, and acts on what the hub reports. The
// hub keeps one long poll for every open page of the site: in a shared
// worker (the same file), so that open tabs hold one connection in all, or,
// where a browser has no shared workers (Chrome on Android), in the page.
(function () {
  "use strict";
  var WAIT = "/.mivo/wait";
  var RETRY_MS = 1000;
  var MAX_NAMES = 128;   // pages and assets one wait may name (the server's max_question_names)

  // The hub: CONNECT(port) takes the messages of one page's port.
  var hub = function () {
    var tabs = [];        // {port, page, html, since, assets: {url: kind}, seen: {url: date}}
    var current = null;   // the AbortController of the wait in flight

    var restart = function () {
      if (current) current.abort();
      current = null;
      if (tabs.length) wait();
    };

    var query = function () {
      var since = Infinity;
      var parts = [];
      var assets = {};
      tabs.forEach(function (tab) {
        since = Math.min(since, tab.since);
        parts.push("page=" + encodeURIComponent(tab.page) + "&html=" + tab.html);
        Object.keys(tab.assets).forEach(function (url) { assets[url] = true; });
      });
      // Beyond the most a wait may name, the last assets go unwatched.
      Object.keys(assets).slice(0, Math.max(0, MAX_NAMES - parts.length)).forEach(function (url) {
        parts.push("asset=" + encodeURIComponent(url));
      });
      return "since=" + since + "&" + parts.join("&");
    };

    // A date at or after a tab's "since" is a change, unless the tab has
    // been told of that very date already (a file written while the
    // server read the dates is reported again by the next answer).
    var news = function (tab, url, date) {
      if (date < tab.since || tab.seen[url] === date) return false;
      tab.seen[url] = date;
      return true;
    };

    var report = function (answer) {
      tabs.forEach(function (tab) {
        var reload = false;
        var sheets = [];
        answer.pages.forEach(function (page) {
          if (page.url !== tab.page) return;
          if (news(tab, page.url, page.date) || page.html !== tab.html) reload = true;
          tab.html = page.html;
        });
        answer.assets.forEach(function (asset) {
          var kind = tab.assets[asset.url];
          if (!kind || !news(tab, asset.url, asset.date)) return;
          if (kind === "stylesheet") sheets.push(asset.url);
          else reload = true;
        });
        tab.since = answer.now;
        if (reload) tab.port.postMessage({change: "page"});
        else if (sheets.length) tab.port.postMessage({change: "stylesheets", urls: sheets});
      });
    };

    var wait = function () {
      var mine = new AbortController();
      current = mine;
      fetch(WAIT + "?" + query(), {signal: mine.signal, cache: "no-store"})
        .then(function (response) {
          if (!response.ok) throw new Error("wait answered " + response.status);
          return response.json();
        })
        .then(function (answer) {
          if (current !== mine) return;
          report(answer);
          wait();
        }, function () {
          if (current !== mine) return;  // aborted for a newer wait
          current = null;
          setTimeout(function () { if (!current && tabs.length) wait(); }, RETRY_MS);
        });
    };

    return function connect(port) {
      port.onmessage = function (message) {
        tabs = tabs.filter(function (tab) { return tab.port !== port; });
        if (message.data.watch) {
          var tab = message.data.watch;
          tab.port = port;
          tab.seen = {};
          tabs.push(tab);
        }
        restart();
      };
    };
  };

  if (typeof document === "undefined") {
    var connect = hub();
    self.onconnect = function (event) { connect(event.ports[0]); };
    return;
  }

  // ---- a page ----
  var me = document.currentScript;
  var since = Number(me.getAttribute("data-since"));
  var html = Number(me.getAttribute("data-html"));
  var ownSource = me.src;

  var pathOf = function (url) {
    try {
      var parsed = new URL(url, location.href);
      return parsed.origin === location.origin ? parsed.pathname : null;
    } catch (e) {
      return null;
    }
  };

  var assets = function () {
    var found = {};
    var add = function (url, kind) {
      var path = pathOf(url);
      if (path && !path.startsWith("/.mivo/") && !found[path]) found[path] = kind;
    };
    document.querySelectorAll("link[rel~=stylesheet][href]").forEach(function (link) {
      add(link.href, "stylesheet");
    });
    document.querySelectorAll("script[src]").forEach(function (script) {
      if (script.src !== ownSource) add(script.src, "script");
    });
    document.querySelectorAll("img[src]").forEach(function (image) { add(image.src, "image"); });
    return found;
  };

  var swapStylesheets = function (urls) {
    document.querySelectorAll("link[rel~=stylesheet][href]").forEach(function (link) {
      if (urls.indexOf(pathOf(link.href)) < 0) return;
      var fresh = link.cloneNode();
      var url = new URL(link.href);
      url.searchParams.set("mivo-reload", String(Date.now()));
      fresh.href = url.href;
      fresh.onload = fresh.onerror = function () { link.remove(); };
      link.after(fresh);
    });
  };

  var showFailure = function (report, where) {
    var overlay = document.getElementById("mivo-failure");
    if (!overlay) {
      overlay = document.createElement("div");
      overlay.id = "mivo-failure";
      overlay.setAttribute("style", "position:fixed;inset:0;z-index:2147483647;overflow:auto;" +
        "background:rgba(255,255,255,0.97);color:#111;padding:1.5em;font:14px/1.4 monospace");
      document.documentElement.appendChild(overlay);
    }
    overlay.textContent = "";
    var title = document.createElement("h2");
    title.textContent = "The page failed to build";
    title.setAttribute("style", "font:bold 18px sans-serif;color:#b00;margin:0 0 1em");
    var body = document.createElement("pre");
    body.textContent = report;
    body.setAttribute("style", "white-space:pre-wrap;margin:0 0 1em");
    overlay.append(title, body);
    if (where) {
      var place = document.createElement("pre");
      place.className = "mivo-location";
      place.textContent = where;
      place.setAttribute("style", "white-space:pre-wrap;margin:0;color:#b00");
      overlay.append(place);
    }
  };

  var fetchPage = function () {
    fetch(location.href, {cache: "no-store"}).then(function (response) {
      return response.text().then(function (text) {
        if (response.ok) {
          location.reload();
          return;
        }
        var where = response.headers.get("X-Mivo-Location");
        showFailure(text, where ? decodeURIComponent(where) : "");
      });
    }, function () { /* the server is away; the hub keeps asking */ });
  };

  var port;
  if (typeof SharedWorker === "function") {
    port = new SharedWorker(ownSource).port;
  } else {
    var channel = new MessageChannel();
    hub()(channel.port1);
    port = channel.port2;
  }
  port.onmessage = function (message) {
    if (message.data.change === "page") fetchPage();
    else if (message.data.change === "stylesheets") swapStylesheets(message.data.urls);
  };
  var watch = function () {
    port.postMessage({watch: {page: location.pathname, html: html, since: since,
                                     assets: assets()}});
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", watch);
  else watch();
  addEventListener("pagehide", function () { port.postMessage({}); });
  addEventListener("pageshow", function (event) { if (event.persisted) watch(); });
})();
