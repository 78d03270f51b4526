"""Headless Chromium through Selenium, as the report's tests and its benchmark open a page: Debian's
chromium, chromium-driver and python3-selenium (for /usr/bin/python3), no network, a fresh profile."""

import importlib.util
import os
import shutil
import tempfile

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"
# Nothing that would reach the network or the machine's own profile.
QUIET_FLAGS = ("--headless", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--no-first-run", "--disable-default-apps", "--disable-extensions")
WINDOW = (1400, 1000)


def missing():
    """What is missing for a browser here, "" when nothing is."""
    if importlib.util.find_spec("selenium") is None:
        return "python3-selenium is missing (Debian's, for /usr/bin/python3)"
    for path, package in ((CHROMIUM, "chromium"), (DRIVER, "chromium-driver")):
        if not os.access(path, os.X_OK):
            return f"{path} is missing ({package})"
    return ""


class Browser:
    """A headless Chromium with its own profile, closed and removed on exit."""

    def __enter__(self):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.profile = tempfile.mkdtemp(prefix="vorn-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in QUIET_FLAGS:
            options.add_argument(flag)
        options.add_argument(f"--user-data-dir={self.profile}")
        options.add_argument(f"--window-size={WINDOW[0]},{WINDOW[1]}")
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses to run as root inside its sandbox
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        return self.driver

    def __exit__(self, *_):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)
