@echo off
rem Ends the local agent of this user (it runs without a window).
taskkill /IM local_agent.exe /F >nul 2>&1
if errorlevel 1 (echo The local agent was not running.) else (echo The local agent has stopped.)
timeout /t 3 >nul
