"""cmake --install: the files it puts under a prefix, and the installed mivo
at work from a copy of that prefix, with the source and build trees out of
its sight (hidden where the machine allows it)."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

import install_support
from install_support import BUILD, SOURCE

INSTALLED_FILES = (
    "bin/mivo",
    "share/man/man1/mivo.1",
    "share/bash-completion/completions/mivo",
    "share/doc/mivo/README.md",
    "share/doc/mivo/guide/index.html",
    "share/doc/mivo/guide/publishing.html",
    "share/doc/mivo/guide/style.css",
    "share/doc/mivo/examples/systemd/system/mivo.service",
    "share/doc/mivo/examples/systemd/user/mivo.service",
    "share/doc/mivo/examples/nginx/mivo-tls.conf",
)


class TheInstalledMivo(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        install_support.needs_trees(cls)
        cls.directory = os.path.realpath(tempfile.mkdtemp(prefix="mivo-install-"))
        installed = os.path.join(cls.directory, "installed")
        done = subprocess.run(["cmake", "--install", BUILD, "--prefix", installed], capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=300)
        assert done.returncode == 0, done
        # Moved: nothing may depend on where it was installed.
        cls.prefix = os.path.join(cls.directory, "moved", "prefix")
        shutil.move(installed, cls.prefix)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory, True)

    def test_the_prefix_holds_every_file(self):
        for name in INSTALLED_FILES:
            with self.subTest(name=name):
                self.assertTrue(os.path.isfile(os.path.join(self.prefix, name)))
        mode = os.stat(os.path.join(self.prefix, "bin/mivo")).st_mode
        self.assertTrue(mode & stat.S_IXOTH)
        guide = sorted(os.listdir(os.path.join(self.prefix, "share/doc/mivo/guide")))
        self.assertEqual(guide, sorted(n for n in os.listdir(os.path.join(BUILD, "guide"))
                                       if n != ".published-by-mivo"))
        self.assertFalse([n for n in guide if n.endswith(".lisp")])

    def test_the_installed_binary_runs_without_the_trees(self):
        work = tempfile.mkdtemp(prefix="work-", dir=self.directory)
        install_support.check_site_cycle(self, os.path.join(self.prefix, "bin/mivo"), work)

    def test_man_finds_the_page_under_the_prefix(self):
        if shutil.which("man") is None:
            self.skipTest("man is not installed")
        env = dict(os.environ, MANPATH=os.path.join(self.prefix, "share/man"), MANWIDTH="80")
        status, out, err = install_support.run(["man", "mivo"], self.directory, env=env)
        self.assertEqual((status, err), (0, ""))
        self.assertIn("personal web server and static site builder", out)
        self.assertIn("--compress", out)


if __name__ == "__main__":
    unittest.main()
