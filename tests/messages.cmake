# The message vocabulary of "Server Status", "Server Control" and the monitor's jobs: one table of
# what each maker sends and each reader refuses.
porvane_test(messages_test SOURCES messages_test.cpp TIMEOUT 30)
