/* Test and benchmark hooks of the optimizer's C front end. They live in the anvil_opt_hooks
   objects, which only test and benchmark programs link (together with the library's
   modules, linked statically): the shipped library has no such switch. */
#ifndef ANVIL_TESTS_SUPPORT_OPT_HOOKS_H
#define ANVIL_TESTS_SUPPORT_OPT_HOOKS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Runs every later QXOptSolverExecute of the process over a stand-in driver that checks the
   front end's own work: in modes 0 and 2 it evaluates the initial designs (or the initial
   guess, or the middle of the box) in one batch, asks the watcher once and reports those
   points as the result; it answers the optimizer status given. A negative status restores
   the optimizer's own driver. */
void anvil_test_use_stub_driver(int status);

/* Makes every solver of the optimizer's catalogue, for the rest of the process, one that
   evaluates the problem once at its start point and stops at once with the optimizer status
   given (0 to 10); a later call changes the status. */
void anvil_test_use_stopping_solvers(int status);

#ifdef __cplusplus
}
#endif

#endif
