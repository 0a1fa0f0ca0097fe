# The floating field's drawing benchmark paints with Qt on the offscreen platform.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets)
target_link_libraries(bench_field_draw PRIVATE quindle_app Qt6::Core Qt6::Gui Qt6::Widgets)
