# The target picker's benchmark paints with Qt on the offscreen platform and lists windows of the test desktop.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)
target_link_libraries(bench_picker PRIVATE quindle_app Qt6::Core Qt6::Gui Qt6::Widgets)
