// The app's own CSS for every page (main frame, once the content has loaded): no root scrollbar,
// the look of the window-drag strip when the window's header is hidden, and small tweaks for a
// few well-known sites. A tweak applies only on its own hosts and their subdomains, so a site
// wrapped by a user never receives rules written for another.
(function () {
  "use strict";

  const GLOBAL_CONTENT_CSS = "html::-webkit-scrollbar{display:none !important}";
  const DRAG_STRIP_CSS =
    "#vimo-top-dom{position:fixed;background:transparent;top:0;width:100%;height:20px;cursor:grab;" +
    "-webkit-app-region:drag;user-select:none;-webkit-user-select:none;z-index:99999}" +
    "#vimo-top-dom:active{cursor:grabbing;cursor:-webkit-grabbing}";

  const siteStyles = [
    {
      hosts: ["chatgpt.com", "chat.openai.com"],
      immersive: "nav>div:first-child{padding-top:24px !important}",
    },
    {
      hosts: ["x.com", "twitter.com"],
      content:
        "[data-testid=placementTracking],a[href*='quick_promote_web']{display:none !important}" +
        "[data-testid=GrokDrawer],[data-testid=chat-drawer-root]{display:none !important}" +
        "[data-testid=sidebarColumn]{width:0 !important;margin:0 !important;padding:0 !important;" +
        "display:none !important}" +
        "[data-testid=tweet] [role=link] div{max-width:100% !important}" +
        "@media (min-width:1000px){" +
        "main[role=main]>div{width:700px !important;max-width:700px !important;margin:0 auto !important}" +
        "header[role=banner]{position:fixed !important;left:0 !important}" +
        "form[role=search]{position:fixed !important;top:12px !important;right:16px !important;" +
        "width:182px !important;-webkit-backdrop-filter:blur(12px);backdrop-filter:blur(12px)}" +
        "form[role=search]:focus-within{width:280px !important}" +
        "[role=group]{margin-left:81px !important}h2[role=heading]{margin-top:4px !important}" +
        "[data-testid=SideNav_AccountSwitcher_Button]{margin-bottom:4px !important}" +
        "[data-testid=SideNav_NewTweet_Button]{display:none !important}}" +
        "@media (min-width:1265px){form[role=search]:focus-within{width:374px !important}}",
    },
    {
      hosts: ["grok.com"],
      immersive: "main{padding-top:20px !important}aside{padding-top:24px !important}",
    },
    {
      hosts: ["chat.deepseek.com"],
      immersive:
        "[dir=ltr]>div:first-child{margin-left:84px !important}header{padding-top:16px !important}",
    },
    {
      hosts: ["gemini.google.com"],
      immersive: "side-navigation-v2 button[aria-label*=menu i]{margin-left:76px !important}",
    },
    {
      hosts: ["notion.so", "notion.site"],
      immersive:
        ".notion-sidebar,.notion-topbar{padding-top:20px !important;box-sizing:content-box !important}",
    },
    {
      hosts: ["excalidraw.com"],
      immersive: ".App-menu_top{margin-top:15px !important}",
    },
    {
      hosts: ["youtube.com"],
      content: "#masthead-ad,ytd-banner-promo-renderer{display:none !important}",
      immersive:
        "ytmusic-nav-bar{padding-top:20px !important}#masthead-container{padding-top:12px !important}" +
        "#masthead #background{height:68px !important}",
    },
    {
      hosts: ["xiaohongshu.com"],
      content:
        ".header-menu,.side-bar .divider,.dropdown-nav{display:none !important}" +
        ".user .avatar{opacity:0;transition:opacity .3s}.user .avatar:hover{opacity:1}",
      immersive:
        ".header-logo{padding-top:10px !important}.user-info,.header-mask{padding-top:20px !important}",
    },
    {
      hosts: ["weread.qq.com", "y.qq.com"],
      content:
        ".download-entry,.lang-switch,.copyright{display:none !important}" +
        ".navigation-view{top:164px !important}",
      immersive: ".panel-header{padding-top:30px !important}",
    },
    {
      hosts: ["flomoapp.com"],
      content: "footer{display:none !important}",
    },
    {
      hosts: ["tldraw.com"],
      content: "footer{visibility:hidden !important}",
    },
    {
      hosts: ["poe.com", "perplexity.ai"],
      content: "aside ul li:nth-child(3){display:none !important}",
    },
  ];

  function matches(host, entry) {
    return entry.hosts.some((name) => host === name || host.endsWith("." + name));
  }

  function inject(css, id) {
    if (typeof window.__VIMO_INJECT_STYLE__ === "function") {
      window.__VIMO_INJECT_STYLE__(css, id);
      return;
    }
    const style = document.createElement("style");
    style.id = id;
    style.textContent = css;
    (document.head || document.documentElement).appendChild(style);
  }

  function apply() {
    const host = String(window.location.hostname || "").toLowerCase();
    const matched = siteStyles.filter((entry) => matches(host, entry));
    const joined = (kind) => matched.map((entry) => entry[kind] || "").join("\n");
    const config = window.vimoConfig || {};
    let content = GLOBAL_CONTENT_CSS;
    if (config.site_styles !== false) content += "\n" + joined("content");
    inject(content, "vimo-content-style");
    if (typeof window.hasImmersiveHeader === "function" && window.hasImmersiveHeader(config)) {
      const mac = /mac/i.test(navigator.userAgent || "");
      inject((mac ? joined("immersive") + "\n" : "") + DRAG_STRIP_CSS, "vimo-top-padding-style");
    }
  }

  if (document.readyState === "loading") {
    window.addEventListener("DOMContentLoaded", apply, { once: true });
  } else {
    apply();
  }
})();
