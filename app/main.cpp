// qlupdater: the updater program. Its one application object exists before
// the entry point runs.
#include "app/qlUpdaterApp.h"

CqlUpdaterApp theApp;

int main(int argc, char** argv)
{
    return AfxWinMain(argc, argv);
}
