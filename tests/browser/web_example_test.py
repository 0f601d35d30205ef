#!/usr/bin/python3
"""The integrators' browser example (examples/integrator/print.html) in Debian's headless Chromium
against the running program: the page posts a receipt with plain fetch and follows it to
"printed", and the emulated register has printed it.

Usage: web_example_test.py TAMBO_DAISY EXAMPLE_HTML
"""
import os
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tambo_program import Program, get_json, report  # noqa: E402


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    # CI runs as root, where Chromium's sandbox cannot start.
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1000,800"):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def main(executable, page):
    failures = []
    program = Program(executable, tempfile.mkdtemp(prefix="tambo-browser-"))
    driver = None
    try:
        if not program.ready_or_say():
            return 1
        driver = browser()
        driver.get("file://" + os.path.abspath(page) + "?port=%d&auto" % program.port)
        state = driver.find_element(By.ID, "state")
        WebDriverWait(driver, 60, poll_frequency=0.2).until(
            lambda _: state.text == "printed" or state.text.startswith(("failed", "refuzat", "Tambo")))
        if state.text != "printed":
            failures.append("the page says: " + state.text + "\n" + driver.find_element(By.ID, "details").text)
        details = driver.find_element(By.ID, "details").text
        if '"DeviceSerial": "DY412345"' not in details:
            failures.append("the page shows the receipt's answer: " + details)
        if state.value_of_css_property("color") not in ("rgba(0, 128, 0, 1)", "rgb(0, 128, 0)"):
            failures.append("printed is shown in green: " + state.value_of_css_property("color"))
        status, latest = get_json(program.port, "/api/v1/status")
        printed = [job for job in latest.get("jobs", []) if job.get("status") == "printed"]
        if status != 200 or len(printed) != 1:
            failures.append("the driver filed one printed job: " + str(latest))
    finally:
        if driver is not None:
            driver.quit()
        program.stop()
    return report(failures)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
