"""cpack -G DEB: a Debian package whose dependencies dpkg-shlibdeps found
in the binary, and whose mivo, unpacked by dpkg-deb -x, works from there
with the source and build trees out of its sight."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import install_support
from install_support import BUILD

# The libraries mivo is linked with, as Debian names their packages.
LINKED_LIBRARIES = ("libecl", "libcmark-gfm0", "libcmark-gfm-extensions0", "zlib1g", "libbrotli1", "libc6",
                    "libstdc++6")


@unittest.skipIf(shutil.which("dpkg-deb") is None or shutil.which("dpkg-shlibdeps") is None,
                 "dpkg-deb or dpkg-shlibdeps is not installed (Debian packages dpkg, dpkg-dev)")
class TheDebianPackage(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        install_support.needs_trees(cls)
        cls.directory = os.path.realpath(tempfile.mkdtemp(prefix="mivo-package-"))
        done = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                               "-B", os.path.join(cls.directory, "out")],
                              capture_output=True, stdin=subprocess.DEVNULL, timeout=600)
        assert done.returncode == 0, done
        packages = glob.glob(os.path.join(cls.directory, "out", "*.deb"))
        assert len(packages) == 1, packages
        cls.package = packages[0]
        cls.root = os.path.join(cls.directory, "root")
        subprocess.run(["dpkg-deb", "-x", cls.package, cls.root], check=True, timeout=300)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory, True)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.package, name], capture_output=True, check=True,
                              timeout=60).stdout.decode().strip()

    def test_the_dependencies_are_those_of_the_binary(self):
        self.assertEqual(self.field("Package"), "mivo")
        depends = [re.match(r"[^ (]+", d.strip()).group(0) for d in self.field("Depends").split(",")]
        for library in LINKED_LIBRARIES:
            with self.subTest(library=library):
                self.assertTrue([d for d in depends if d.startswith(library)], depends)

    def test_the_package_holds_the_binary_its_page_completion_and_guide(self):
        for name in ("usr/bin/mivo", "usr/share/bash-completion/completions/mivo",
                     "usr/share/doc/mivo/guide/index.html",
                     "usr/share/doc/mivo/examples/systemd/system/mivo.service"):
            with self.subTest(name=name):
                self.assertTrue(os.path.isfile(os.path.join(self.root, name)))
        pages = glob.glob(os.path.join(self.root, "usr/share/man/man1/mivo.1*"))
        self.assertEqual(len(pages), 1, pages)

    def test_man_finds_the_page_of_the_package(self):
        if shutil.which("man") is None:
            self.skipTest("man is not installed")
        env = dict(os.environ, MANPATH=os.path.join(self.root, "usr/share/man"), MANWIDTH="80")
        status, out, err = install_support.run(["man", "mivo"], self.directory, env=env)
        self.assertEqual((status, err), (0, ""))
        self.assertIn("EXIT STATUS", out)

    def test_the_unpacked_binary_runs_without_the_trees(self):
        work = tempfile.mkdtemp(prefix="work-", dir=self.directory)
        install_support.check_site_cycle(self, os.path.join(self.root, "usr/bin/mivo"), work)


if __name__ == "__main__":
    unittest.main()
