#pragma once
// Tears the loader machinery down when the dialog is destroyed.
void ShutdownLoader();
