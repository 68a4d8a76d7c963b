#pragma once
// The application object: collects the arguments, keeps to one instance per
// machine session, and runs the hidden dialog.
#include "app/CommandLineInfoParser.h"
#include "platform/afx.h"

class CqlUpdaterApp : public CWinApp {
public:
    CqlUpdaterApp();
    ~CqlUpdaterApp() override;

    BOOL InitInstance() override;

    CCommandLineInfoParser cmdInfo;

private:
    HANDLE instanceMutex = nullptr;  // open for the life of the application object, that is of the process
};

// The collected arguments of the running application; null without one.
const CCommandLineInfoParser* GetCommandLineParams();
