// A listening TCP socket on 127.0.0.1 at a port the system picks.
#ifndef LOOPBACK_LISTENER_H
#define LOOPBACK_LISTENER_H

// The listening descriptor (close-on-exec) with its port in *port, or -1.
int open_loopback_listener(int *port, int backlog = 16);

#endif
