# The signal hub, and the hand-over of receivers' work to the GUI thread.
porvane_test(hub_test SOURCES signal_hub_test.cpp)
porvane_test(gui_hand_over_test SOURCES gui_hand_over_test.cpp TIMEOUT 60)
