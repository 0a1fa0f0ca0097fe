# The settings window's benchmark builds and paints Qt widgets on the offscreen platform.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)
target_link_libraries(bench_settings_window PRIVATE quindle_app Qt6::Core Qt6::Gui Qt6::Widgets)
