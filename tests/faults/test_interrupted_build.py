"""Ctrl-C (SIGINT) or SIGTERM during mivo --build --out DIR ends the run at
once by that same signal (a shell sees the status 130 or 143), after one line
on standard error; the worker processes of --jobs are ended and reaped first,
no temporary file is left in the document root, the dependency file reads
back, and DIR holds exactly what it held before: the new copy is made in a
directory beside DIR, which takes DIR's place only once it is whole. A later
publish makes DIR the full copy and leaves nothing beside it, even after a
publish killed outright (SIGKILL) has left its unfinished copy there.
Without --out the line says only that the build was interrupted.

The site has a few thousand static files, so that copying them takes long
enough to be interrupted in the middle, and a page that, while a file HOLD
exists beside the root, says it has started and then waits: a signal sent
then falls inside a page evaluation.
"""

import os
import shutil
import signal
import time
import unittest

from faults_support import BASE_TIME, TEMP_MARK, SiteTestCase, parse_dependency_file
from mivo_harness import BINARY, file_tree

DIRECTORIES = 30
STATIC_FILES = 3000
PAGES = 30
MARKER = ".published-by-mivo"
STAGING_MARK = ".mivo-publishing-"
NOTHING_PUBLISHED = "mivo: the build was interrupted; nothing was published, ../public is as it was"
AFTER = "mivo: interrupted after publishing; ../public is the new copy"

# A safety net against a hung process, never a measure of speed.
MOMENT_WAIT = 60.0


class InterruptedBuildTest(SiteTestCase):

    def setUp(self):
        super().setUp()
        self.out = os.path.join(self.site.dir, "public")
        self.hold = os.path.join(self.site.dir, "hold")
        self.started = os.path.join(self.site.dir, "started")
        self.round = 0

    # ---- the site ----------------------------------------------------

    def hold_page(self, rnd):
        return ('(with-open-file (s "%s" :direction :output :if-exists :supersede) (write-string "x" s))\n'
                '(loop repeat 1200 while (probe-file "%s") do (sleep 0.05))\n%s'
                % (self.started, self.hold, self.page("held %d" % rnd)))

    def write_round(self):
        """Every file of the site gets a text of a new round, so that a full
        publish differs from the one before in every file; returns the full
        copy the site now makes."""
        self.round += 1
        rnd = self.round
        # Dated by the round, the pages' sources after their pages, since
        # write dates are compared in whole seconds.
        stamp = BASE_TIME + 10 * rnd
        expected = {}
        for i in range(STATIC_FILES):
            rel = "s%02d/file%04d.txt" % (i % DIRECTORIES, i)
            self.site.write(rel, "static %d, round %d\n" % (i, rnd), mtime=stamp)
            expected[rel] = ("static %d, round %d\n" % (i, rnd)).encode()
        pages = {"p%02d/page%02d" % (i % 3, i): self.page("page %d, round %d" % (i, rnd)) for i in range(PAGES)}
        pages["p1/hold"] = self.hold_page(rnd)
        for rel, source in pages.items():
            self.site.write(rel + ".lisp", source, mtime=stamp)
            if self.site.exists(rel + ".html"):
                self.site.set_mtime(rel + ".html", stamp - 5)
        for i in range(PAGES):
            expected["p%02d/page%02d.html" % (i % 3, i)] = self.page_html("page %d, round %d" % (i, rnd)).encode()
        expected["p1/hold.html"] = self.page_html("held %d" % rnd).encode()
        return expected

    # ---- what is beside and below DIR ---------------------------------

    def published(self):
        """DIR's files, without the marker (which stays as it is)."""
        if not os.path.exists(self.out):
            return None
        files = file_tree(self.out)
        self.assertIn(MARKER, files)
        del files[MARKER]
        return files

    def assertCopy(self, actual, expected, what):
        """ACTUAL (DIR's files) is EXPECTED; a difference is told in a few
        names, not in a diff of thousands of files."""
        if actual == expected:
            return
        if actual is None:
            self.fail("DIR is gone; it should be %s" % what)
        missing = sorted(set(expected) - set(actual))
        extra = sorted(set(actual) - set(expected))
        changed = sorted(rel for rel in set(actual) & set(expected) if actual[rel] != expected[rel])
        self.fail("DIR is not %s: %d files missing %s, %d extra %s, %d other %s"
                  % (what, len(missing), missing[:3], len(extra), extra[:3], len(changed), changed[:3]))

    def staging(self):
        return [n for n in os.listdir(self.site.dir) if STAGING_MARK in n]

    def temporary_files_in_root(self):
        return [os.path.join(d, n) for d, _, names in os.walk(self.site.root) for n in names if TEMP_MARK in n]

    # ---- runs ----------------------------------------------------------

    def launch(self, jobs):
        if not BINARY:
            self.skipTest("MIVO_BINARY is not set")
        if os.path.exists(self.started):
            os.remove(self.started)
        return self.site.launch("--build", "--out", "../public", "--jobs", str(jobs))

    def publish_whole(self, expected):
        status, _, err = self.run_to_end()
        self.assertEqual(status, 0, err)
        self.assertCopy(self.published(), expected, "the full copy")
        self.assertEqual(self.staging(), [])

    def run_to_end(self):
        self.launch(3)
        status = self.site.wait_exit(MOMENT_WAIT * 5)
        return status, self.site.stdout().decode(), self.site.stderr_text()

    def wait_until(self, predicate, what):
        deadline = time.monotonic() + MOMENT_WAIT
        while not predicate():
            if self.site.proc.poll() is not None:
                self.fail("mivo ended (%s) before %s\nstderr: %s"
                          % (self.site.proc.returncode, what, self.site.stderr_text()))
            if time.monotonic() > deadline:
                self.fail("never came: " + what)
            time.sleep(0.002)

    def children(self, pid):
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                return [int(word) for word in f.read().split()]
        except OSError:
            return []

    # The moments of a run at which the signal is sent: each waits for its
    # moment once the run is launched.

    def while_a_page_is_evaluated(self):
        self.wait_until(lambda: os.path.exists(self.started), "the held page started")

    def once_the_build_is_summed_up(self):
        # The summary line ends the build; the copying follows it.
        self.wait_until(lambda: b" rebuilt, " in self.site.stdout(), "the build's summary line")

    def as_publishing_starts(self):
        self.wait_until(lambda: self.staging(), "a directory beside DIR")

    def halfway_through_publishing(self):
        def half_copied():
            names = self.staging()
            if not names:
                return False
            try:
                return len(os.listdir(os.path.join(self.site.dir, names[0]))) > DIRECTORIES // 2
            except FileNotFoundError:
                return False
        self.wait_until(half_copied, "half the directories copied beside DIR")

    def test_a_stop_signal_leaves_out_as_it_was(self):
        moments = (self.while_a_page_is_evaluated, self.once_the_build_is_summed_up, self.as_publishing_starts,
                   self.halfway_through_publishing)
        before = self.write_round()
        self.publish_whole(before)
        for sig in (signal.SIGINT, signal.SIGTERM):
            for jobs in (1, 3):
                for moment in moments:
                    with self.subTest(signal=sig.name, jobs=jobs, moment=moment.__name__):
                        full = self.write_round()
                        if moment == self.while_a_page_is_evaluated:
                            with open(self.hold, "w"):
                                pass
                        proc = self.launch(jobs)
                        try:
                            moment()
                            workers = self.children(proc.pid)
                            proc.send_signal(sig)
                            status = self.site.wait_exit()
                        finally:
                            for path in (self.hold, self.started):
                                if os.path.exists(path):
                                    os.remove(path)
                        err = self.site.stderr_text()
                        if moment == self.once_the_build_is_summed_up and (status == 0 or AFTER in err):
                            # The copy was done before the signal came.
                            self.assertIn(status, (0, -sig), err)
                            self.assertCopy(self.published(), full, "the full copy")
                            self.assertEqual(self.staging(), [])
                            before = full
                            continue
                        # Ended by the signal itself: the shell says 128 + its number.
                        self.assertEqual(status, -sig, err)
                        self.assertEqual(err.splitlines()[-1:], [NOTHING_PUBLISHED], err)
                        self.assertEqual(err.count("interrupted"), 1, err)
                        if jobs > 1 and moment == self.while_a_page_is_evaluated:
                            self.assertTrue(workers)
                        self.assertEqual([w for w in workers if os.path.exists("/proc/%d" % w)], [],
                                         "workers outlived the run")
                        self.assertCopy(self.published(), before, "the copy before the run")
                        self.assertEqual(self.staging(), [])
                        self.assertEqual(self.temporary_files_in_root(), [])
                        parse_dependency_file(self.site.deps_text())

                        self.publish_whole(full)
                        before = full

    def test_a_publish_killed_outright_does_not_stop_the_next(self):
        before = self.write_round()
        self.publish_whole(before)
        full = self.write_round()
        proc = self.launch(1)
        self.halfway_through_publishing()
        proc.kill()
        self.assertEqual(self.site.wait_exit(), -signal.SIGKILL)
        self.assertCopy(self.published(), before, "the copy before the run")
        self.assertEqual(len(self.staging()), 1)   # the unfinished copy, left beside DIR
        self.publish_whole(full)

        # The first publish, interrupted, leaves no DIR at all.
        shutil.rmtree(self.out)
        self.write_round()
        proc = self.launch(1)
        self.halfway_through_publishing()
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.site.wait_exit(), -signal.SIGTERM)
        self.assertFalse(os.path.exists(self.out))
        self.assertEqual(self.staging(), [])


    def test_a_build_without_out_says_it_was_interrupted(self):
        self.write_round()
        with open(self.hold, "w"):
            pass
        for jobs, sig in ((1, signal.SIGTERM), (3, signal.SIGINT)):
            with self.subTest(jobs=jobs):
                if os.path.exists(self.started):
                    os.remove(self.started)
                proc = self.site.launch("--build", "--jobs", str(jobs))
                self.while_a_page_is_evaluated()
                proc.send_signal(sig)
                self.assertEqual(self.site.wait_exit(), -sig)
                self.assertEqual(self.site.stderr_text(), "mivo: the build was interrupted\n")
                self.assertFalse(self.site.exists("p1/hold.html"))
                self.assertEqual(self.temporary_files_in_root(), [])


if __name__ == "__main__":
    unittest.main()
