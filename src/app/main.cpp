/*
 * Passes the exit code of runApplication to exitProcess instead of returning it.
 */
#include "app/exit_process.h"
#include "app/run_application.h"

int main(int argc, char** argv)
{
    vantorel::fileio::exitProcess(runApplication(argc, argv));
}
