#!/usr/bin/env bash
# The settings of every Wine prefix of this project, written into the prefix
# that WINEPREFIX names (wine-env.sh sets it; the prefix is made when new):
#   wine-settings.sh
# They make the prefix behave as a Windows machine on which no just-in-time
# debugger is installed:
#   - AeDebug's Debugger is empty: UnhandledExceptionFilter starts no debugger
#     and answers EXCEPTION_EXECUTE_HANDLER, so a program's own handler runs
#     (the launcher's last-chance report shows its box). A prefix that lacks
#     the value starts Wine's own debugger, winedbg, instead, and the filter
#     answers EXCEPTION_CONTINUE_SEARCH once it has attached.
#   - winedbg's crash dialog is off, so that winedbg, where a test names it as
#     the debugger again, reports a crash on its output at once instead of
#     waiting for a click.
set -euo pipefail
aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
timeout -k 5 120 wine reg add "$aedebug" /v Debugger /t REG_SZ /d '' /f </dev/null >/dev/null 2>&1
timeout -k 5 60 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
  </dev/null >/dev/null 2>&1
