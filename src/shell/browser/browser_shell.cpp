namespace torvane {}
