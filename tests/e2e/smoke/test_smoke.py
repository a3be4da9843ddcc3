"""The harness works end to end: a WebKitGTK window on the test's own display loads a page from
the test's server, the page's script reports back, and the screen shows the page."""

import pytest

from vimo_e2e import REPORT_SCRIPT

# A page whose paint is easy to recognise in a screenshot: a flat colour, plus text.
COLOUR = (0x1E, 0x88, 0xE5)
PAGE = f"""<!doctype html>
<html><head><title>smoke</title>{REPORT_SCRIPT}</head>
<body style="margin:0; background:#1e88e5; font: 40px sans-serif; color: white">
<p>Hello from the test server</p>
<script>
window.addEventListener("load", () => report({{loaded: location.pathname, agent: navigator.userAgent}}));
</script>
</body></html>"""


@pytest.mark.parametrize("rendering", [
    "no-compositing",
    pytest.param("compositing", marks=pytest.mark.compositing),
])
def test_page_loads_reports_and_shows(desktop, http_server, programs, rendering):
    http_server.page("/smoke.html", PAGE)

    window = desktop.launch([programs["vimo-e2e-page-window"], http_server.url("/smoke.html")])

    report = http_server.wait_for_report(lambda r: r.get("loaded") == "/smoke.html", timeout=60)
    assert "AppleWebKit" in report["agent"]
    window.wait_for_stderr(r"page-window: loaded http://127\.0\.0\.1:\d+/smoke\.html")
    shot = desktop.wait_for_screen(lambda s: s.fraction_of(COLOUR, tolerance=2) > 0.2,
                                   what="the page's colour on the screen")
    shot.assert_not_blank()
    assert window.stop() == 0
