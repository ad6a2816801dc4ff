"""A stand-in for the service's environments on the mock: a create answers with the whole
resource under a new id, as the service does, and a read of that id gives it back, so that a
test can count what the service holds after runs that stopped part way."""

import threading


class EnvironmentService:
    def __init__(self, mock, delay=0.0, ids=64):
        self.held = {}  # id -> the resource as created
        self._lock = threading.Lock()
        mock.reply("POST", "/v1/environments", body=self._create, delay=delay)
        for i in range(ids):
            mock.reply("GET", "/v1/environments/env_%d" % i,
                       body=lambda req, env="env_%d" % i: self.held[env])

    def _create(self, req):
        with self._lock:
            resource = dict(req.json(), id="env_%d" % len(self.held), updated_at="t0")
            self.held[resource["id"]] = resource
        return resource

    def names(self):
        """The name of every environment held, once for each."""
        with self._lock:
            return sorted(r["name"] for r in self.held.values())
