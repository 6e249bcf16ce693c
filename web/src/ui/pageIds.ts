// Every fixed element of the document by id; start-up looks each one up so a
// broken document stops the page at once instead of failing later in a handler.
export const PAGE_IDS = [
  // Title bar
  'titlebar', 'menubar', 'menuTrack', 'menuSettings', 'menuSystemItem', 'menuTools', 'menuToolsTerminal',
  'menuHelp', 'menuHelpDocOnline', 'menuHelpUpdate', 'menuHelpAbout', 'judgeEvent', 'loginBtn', 'loginBtnText',
  'winControls', 'winMin', 'winMax', 'winClose',
  // Top bar
  'topbar', 'deviceSelect', 'refreshDevices', 'laneModeSelect', 'recordLaneSelect', 'recordBtn', 'judgeBtn',
  'startCamera', 'judgeStepBtn', 'startJudge', 'stopBtn', 'fileInput',
  // Stage and player bar
  'stage', 'preview', 'overlay', 'laneTiming', 'laneInfoTop', 'laneInfoBottom', 'stageHint', 'playerBar',
  'playToggle', 'framePrev', 'frameNext', 'playerElapsed', 'seekBar', 'seekMarks', 'playerDuration',
  'sourceInfo', 'fpsInfo', 'costInfo', 'hintInfo',
  // Side panel and status bar
  'tabs', 'gatePage', 'samplePage', 'lanePage', 'eventPage', 'gateActions', 'sampleActions',
  'statusbar', 'statusText', 'judgeState', 'statusRight',
  // Dialogs
  'judgeModal',
  'updateModal', 'updateTitle', 'updateClose', 'updateHint', 'updateVersionRow', 'updateCurrent', 'updateLatest',
  'updateNotes', 'updateProgress', 'updateProgressFill', 'updateProgressText', 'updateFootHint', 'updateLater',
  'updateInstall',
  'aboutModal', 'aboutVersion', 'aboutSite', 'aboutUpdate', 'aboutDone',
  'trackLoadModal', 'trackRenameModal', 'systemModal', 'systemModalDone',
  'loginModal', 'loginTitle', 'loginClose', 'loginHint', 'loginUser', 'loginPassword', 'loginDisplayNameField',
  'loginDisplayName', 'loginError', 'loginServer', 'loginModeToggle', 'loginSubmit',
  'accountModal', 'accountClose', 'accountInfo', 'accountServer', 'accountStatus', 'accountLogout', 'accountDone',
  'dirtyModal', 'dirtyDiscard', 'dirtyCancel', 'dirtySave', 'trackDeleteModal',
  'trackNewModal', 'trackNewCancel', 'trackNewOk', 'trackSaveModal', 'trackProgressModal',
] as const;
