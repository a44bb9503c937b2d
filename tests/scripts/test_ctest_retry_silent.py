"""scripts/ctest_retry_silent.py against small ctest projects of its own:
only a test whose run failed without printing anything is run again, once,
and named in the summary; a test that printed something, a timeout and a
test silent twice fail the run, and so does a test ended by a signal, silent
or not."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "ctest_retry_silent.py")

# Each test is a shell command; $RUNS names a file that gets one line per
# run of the test, so that the test can act on its first run.
PROJECT = textwrap.dedent("""\
    cmake_minimum_required(VERSION 3.20)
    project(retry NONE)
    enable_testing()
    function(shell_test name command)
      string(MAKE_C_IDENTIFIER "${name}" id)
      add_test(NAME "${name}" COMMAND sh -c "echo x >> runs-${id}; ${command}")
    endfunction()
    shell_test(fixture.setup "true")
    set_tests_properties(fixture.setup PROPERTIES FIXTURES_SETUP fx)
    shell_test(passes "echo fine")
    shell_test("odd/silent.[0]" "[ $(wc -l < runs-odd_silent__0_) -gt 1 ] && echo second || exit 3")
    set_tests_properties("odd/silent.[0]" PROPERTIES FIXTURES_REQUIRED fx)
    """)
FAILING = textwrap.dedent("""\
    shell_test(loud "echo first line; exit 1")
    shell_test(silent.always "exit 4")
    shell_test(slow "sleep 5")
    set_tests_properties(slow PROPERTIES TIMEOUT 1)
    """)

# Silent tests that end by a signal on their first run only: ctest names them
# "Subprocess aborted", "Subprocess killed", "Subprocess terminated",
# "SEGFAULT" and "SIGHUP".
SIGNALS = ("ABRT", "KILL", "TERM", "SEGV", "HUP")
SIGNAL_ENDED = "".join(
    'shell_test(signal.%s "[ $(wc -l < runs-signal_%s) -gt 1 ] && echo second || kill -%s $$")\n' % (s, s, s)
    for s in SIGNALS)


class CtestRetrySilentTest(unittest.TestCase):
    def setUp(self):
        for tool in ("cmake", "ctest"):
            self.assertTrue(shutil.which(tool), tool + " is missing")
        self.folder = tempfile.mkdtemp(prefix="ctest-retry-test-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def run_project(self, text):
        source, build = os.path.join(self.folder, "src"), os.path.join(self.folder, "build")
        os.makedirs(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write(text)
        subprocess.run(["cmake", "-S", source, "-B", build], check=True, capture_output=True)
        self.retries = os.path.join(self.folder, "retries.txt")
        result = subprocess.run([sys.executable, SCRIPT, "--retries-to=" + self.retries, "--test-dir", build],
                                capture_output=True, text=True, timeout=120)
        def runs(test_id):
            with open(os.path.join(build, "runs-" + test_id)) as f:
                return len(f.readlines())
        return result, runs

    def test_a_test_silent_once_passes_on_its_retry_and_is_named(self):
        result, runs = self.run_project(PROJECT)
        out = result.stdout
        self.assertEqual(result.returncode, 0, out)
        self.assertIn("RETRIED odd/silent.[0]: passed on its second run", out)
        self.assertEqual(out.count("RETRIED"), 1, out)
        # Both ctest summaries stay in the output.
        self.assertIn("tests passed, 1 tests failed out of 3", out)
        self.assertIn("100% tests passed, 0 tests failed out of 1", out)
        self.assertEqual((runs("odd_silent__0_"), runs("passes"), runs("fixture_setup")), (2, 1, 1))
        with open(self.retries) as f:
            self.assertEqual(f.read(), "  RETRIED odd/silent.[0]: passed on its second run\n")

    def test_any_other_failure_fails_the_run_and_is_not_retried(self):
        result, runs = self.run_project(PROJECT + FAILING)
        out = result.stdout
        self.assertEqual(result.returncode, 1, out)
        self.assertIn("RETRIED silent.always: failed again", out)
        self.assertIn("RETRIED odd/silent.[0]: passed on its second run", out)
        self.assertEqual(out.count("RETRIED"), 2, out)
        self.assertEqual((runs("loud"), runs("slow"), runs("silent_always")), (1, 1, 2))

    def test_a_test_ended_by_a_signal_fails_the_run_and_is_not_retried(self):
        result, runs = self.run_project(PROJECT.replace("|| exit 3", "|| echo first") + SIGNAL_ENDED)
        out = result.stdout
        self.assertEqual(result.returncode, 1, out)
        self.assertIn("Subprocess aborted", out)
        self.assertIn("No test was run again.", out)
        self.assertNotIn("RETRIED", out)
        self.assertEqual([runs("signal_" + s) for s in SIGNALS], [1] * len(SIGNALS))

    def test_a_signal_beside_a_silent_exit_code_fails_the_run_after_the_retry(self):
        result, runs = self.run_project(PROJECT + SIGNAL_ENDED)
        out = result.stdout
        self.assertEqual(result.returncode, 1, out)
        self.assertIn("RETRIED odd/silent.[0]: passed on its second run", out)
        self.assertEqual(out.count("RETRIED"), 1, out)
        self.assertEqual([runs("signal_" + s) for s in SIGNALS], [1] * len(SIGNALS))

    def test_a_test_not_run_beside_a_silent_one_fails_the_run_after_the_retry(self):
        # A test whose program is missing is "Not Run": no JUnit failure, but
        # the run has not passed.
        result, runs = self.run_project(PROJECT + 'add_test(NAME missing COMMAND no-such-program-here)\n')
        out = result.stdout
        self.assertIn("(Not Run)", out)
        self.assertIn("RETRIED odd/silent.[0]: passed on its second run", out)
        self.assertEqual(result.returncode, 1, out)

    def test_a_run_without_failures_runs_nothing_again(self):
        result, runs = self.run_project(PROJECT.replace("|| exit 3", "|| echo first"))
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("No test was run again.", result.stdout)
        self.assertEqual(runs("odd_silent__0_"), 1)


if __name__ == "__main__":
    unittest.main()
