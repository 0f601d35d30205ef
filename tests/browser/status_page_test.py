#!/usr/bin/python3
"""The driver's status page (GET /) in Debian's headless Chromium: the printer ready in green, the
latest HTTP jobs with their state, nothing loaded from anywhere but the driver, and the links to
the API's document and to the metrics working. With --screenshot PATH it also saves the page as
the README shows it.

Usage: status_page_test.py TAMBO_DAISY [--screenshot PATH]
"""
import json
import os
import sys
import tempfile
import time
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tambo_program import Program, get_json, report  # noqa: E402
from web_example_test import browser  # noqa: E402


def post_receipt(port, article, total):
    body = json.dumps({"syntax": "fprint", "commands": [
        "S,1,______,_,__;%s;%s;1;1;1;1;0;0;buc" % (article, total), "T,1,______,_,__;0;%s;;;;" % total]})
    request = urllib.request.Request("http://127.0.0.1:%d/api/v1/print" % port, data=body.encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.load(answer)["job_id"]


def wait_printed(port, job, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if get_json(port, "/api/v1/status?job_id=" + job)[1].get("status") == "printed":
            return True
        time.sleep(0.1)
    return False


def fetch_text(driver, href):
    """What the page's own fetch of a link gets (a browser would download these files)."""
    return driver.execute_async_script(
        "const done = arguments[arguments.length - 1]; fetch(arguments[0]).then(r => r.text()).then(done);", href)


def main(executable, screenshot):
    failures = []
    program = Program(executable, tempfile.mkdtemp(prefix="tambo-status-"))
    driver = None
    try:
        if not program.ready_or_say():
            return 1
        jobs = [post_receipt(program.port, "Paine alba", "3.50"), post_receipt(program.port, "Lapte", "6.20")]
        if not all(wait_printed(program.port, job) for job in jobs):
            failures.append("the receipts were printed:\n" + program.output())
        driver = browser()
        origin = "http://127.0.0.1:%d" % program.port
        driver.get(origin + "/")
        printer = driver.find_element(By.ID, "printer")
        WebDriverWait(driver, 30, poll_frequency=0.2).until(
            lambda d: printer.get_attribute("class") == "ready" and len(d.find_elements(By.CSS_SELECTOR, "td.printed")) == 2)
        if printer.text != "Casa de marcat este pregatita":
            failures.append("the printer line: " + printer.text)
        rows = [row.text for row in driver.find_elements(By.CSS_SELECTOR, "#jobs tr")]
        for job in jobs:
            if not any(row.startswith(job + " printed") for row in rows):
                failures.append("job " + job + " is listed as printed: " + str(rows))
        resources = driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
        foreign = [url for url in resources if not url.startswith(origin + "/")]
        if foreign:
            failures.append("the page loaded something from elsewhere: " + str(foreign))
        if screenshot:
            driver.set_window_size(1000, 640)
            driver.save_screenshot(screenshot)
        # The document link leads to the API's document (a browser would download it).
        href = driver.find_element(By.LINK_TEXT, "openapi.yaml").get_attribute("href")
        document = fetch_text(driver, href)
        if not document.startswith("openapi: 3.0.3"):
            failures.append("the document link: " + href + " gave " + document[:200])
        # The metrics link: the two receipts counted as printed HTTP jobs.
        href = driver.find_element(By.LINK_TEXT, "/metrics").get_attribute("href")
        metrics = fetch_text(driver, href)
        if 'tambo_jobs_total{source="http",outcome="printed"} 2\n' not in metrics:
            failures.append("the metrics link: " + href + " gave " + metrics[:400])
    except Exception as error:  # a timeout of the waits above, with what the page showed
        page = driver.page_source[:2000] if driver is not None else ""
        failures.append("%s: %s\n%s" % (type(error).__name__, error, page))
    finally:
        if driver is not None:
            driver.quit()
        program.stop()
    return report(failures)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    shot = None
    if "--screenshot" in arguments:
        shot = arguments[arguments.index("--screenshot") + 1]
    sys.exit(main(arguments[0], shot))
