# What each long test costs a run, in seconds: its wall time on two processors beside the rest of the suite
# (a CI run of main at 47d70573 given two busy processors; or three times its time on eight quiet ones, where
# that is more). CTest starts the costliest first when it has no cost data of its own, as in a fresh clone:
# listed in file order instead, the longest desktop programs started last and ran alone at the end of the
# run, each desktop taking them one after another while the processors waited. A test not listed costs
# nothing and starts after these. Refresh from a run's Testing/Temporary/CTestCostData.txt when a program's
# time changes much (scripts/test-costs measures one).
set(quindle_test_costs
  test_app_windows_settings_SettingsWindowFromPasteSetup_wayland 1660
  test_app_delivery_DictationOnSway_wayland.1of2 920
  test_app_delivery_DictationOnSway_wayland.2of2 920
  test_app_windows_AccessiblePaths_x11 1200
  test_app_windows_AccessibleWindows_x11 1000
  test_app_windows_TabWalk_x11 920
  platform_ml_whisper_WeightForm_model_under_avx2-vnni 860
  test_platform_ml_whisper_WeightForm_model 740
  platform_ml_whisper_WeightForm_model_under_avx2 730
  platform_ml_whisper_WeightForm_model_under_avx512 730
  test_app_field_qt_FieldContrast 720
  test_app_model_NothingLost_x11 710
  test_app_model_History 580
  test_app_delivery_PasteEndToEnd_x11 470
  test_app_windows_main_AreasAtOneHeight_x11 460
  test_app_selftest_FileTestRun_model 380
  test_engine_Core_Decoding_TranscribeTask_model.2of3 370
  test_engine_Core_Decoding_TranscribeTask_model.1of3 370
  test_app_windows_main_DesktopWords_x11 370
  test_app_theme_AccessibleParts_x11 370
  test_tools_quindle_transcribe_model 320
  test_engine_Core_Decoding_TextDecoder_model 320
  test_core_FileTranscriber 310
  test_app_entry_ResumedConversions_x11 300
  platform_ml_whisper_WhisperReference_model_under_avx2 270
  test_engine_Core_Facade_Sonarel_model 260
  test_engine_Core_Decoding_TranscribeTask_model.3of3 260
  test_app_windows_settings_SettingsWindowHeard_x11 260
  platform_ml_whisper_WhisperReference_model_under_avx2-vnni 260
  test_app_windows_file_FileTwoVoicesEndToEnd_x11 240
  test_engine_Core_Audio_AudioFileLoading 230
  test_core_FileTranscriber_model 210
  test_app_windows_settings_SettingsWindowTabWalk_x11 210
  test_models_Download_ModelLoading 200
  test_core_SpeakerSeparator 180
  test_app_delivery_DictationOnGnome_wayland 180
  platform_ml_whisper_WhisperReference_model_under_avx512 180
  test_diarization_TwoVoiceSeparation_model 170
  test_app_delivery_DictationOnKde_wayland 170
  test_app_field_FieldPictures 150
  test_app_model_EngineHelperKilled_x11 140
  test_app_entry_QuitWithoutLoss_x11 140
  test_app_entry_DictationApp_x11 140
  test_app_delivery_PasteWithoutXtest_x11 140
  test_app_windows_dictation_DictationPictures 130
  test_app_selftest_SelfTestRuns.1of3 130
  test_app_controller_DictationControllerTarget_x11 130
  test_app_targets_browser_BrowserTabDictation_x11 120
  test_app_delivery_DesktopPaste_x11 120
  test_tools_quindle_transcribe 110
  test_engine_Core_Decoding_TranscribeTask 110
  test_app_delivery_Refocus_x11 110
  platform_ml_diarizer_CommunityImporter_under_avx512 110
  platform_ml_diarizer_CommunityImporter_under_avx2-vnni 110
  test_platform_ml_diarizer_CommunityImporter 100
  test_models_Download_CheckpointImport 100
  test_app_windows_file_FileDropEndToEnd_x11 100
  test_app_targets_browser_BrowserTabs 100
  platform_ml_diarizer_CommunityImporter_under_avx2 100
  test_app_selftest_SelfTestRuns.3of3 90
  test_app_selftest_SelfTestRuns.2of3 90
  test_app_selftest_DocumentationPictures 90
  test_app_picker_PickerSelfTest 90
  test_platform_ml_whisper_WhisperReference_model.2of2 80
  test_engine_Core_Decoding_TextDecoder 80
  test_app_tray_TrayMenuOnDesktop_x11 80
  test_platform_ml_whisper_WhisperReference_model.1of2 70
  test_platform_desktop_wayland_VirtualKeyboard_wayland 70
  test_diarization_CommunityModels 70
  test_app_windows_settings_SettingsContrast 70
  test_app_windows_main_TextContrast 70
  test_app_field_qt_QtFieldPanel_x11 70
  test_app_field_FieldAndPickerSchemeLive_x11 70
  test_app_entry_Entry 70
  test_app_controller_DictationEndToEnd_x11 70
  test_app_controller_DictationControllerTarget_wayland 70
  test_app_audio_MeetingRecorder_audio 70
  test_tools_Commands 60
  test_app_controller_DictationControllerPaste_x11 60)
